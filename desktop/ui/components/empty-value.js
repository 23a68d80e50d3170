// A value that is not there: a muted hyphen rather than a blank that reads as loading.

export class EmptyValue {
  constructor() {
    this.element = document.createElement("span");
    this.element.className = "empty-value";
    this.element.textContent = "-";
  }
}
