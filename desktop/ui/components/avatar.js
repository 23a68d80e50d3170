// A circle of initials; whatever holds it says the name in words.

export class Avatar {
  constructor({ initials = "", size = "sm", muted = false } = {}) {
    this.element = document.createElement("span");
    this.element.className = `avatar avatar-${size}${muted ? " avatar-muted" : ""}`;
    this.element.setAttribute("aria-hidden", "true");
    this.says(initials);
  }

  says(initials) {
    this.element.textContent = initials;
  }
}
