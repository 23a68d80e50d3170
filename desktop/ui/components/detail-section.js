// A titled section of a page.

export class DetailSection {
  #body = document.createElement("div");

  constructor({ title, description = null, extra = null }) {
    this.element = document.createElement("section");
    this.element.className = `detail-section${description ? " detail-section-described" : ""}`;
    const header = document.createElement("header");
    header.className = "detail-section-header";
    const heading = document.createElement("h2");
    heading.className = "detail-section-title";
    heading.textContent = title;
    header.append(heading);
    if (extra) {
      header.append(extra);
    }
    this.#body.className = "detail-section-body";
    if (description) {
      const line = document.createElement("p");
      line.className = "detail-section-description";
      line.textContent = description;
      this.#body.append(line);
    }
    this.element.append(header, this.#body);
  }

  append(...nodes) {
    this.#body.append(...nodes);
  }
}
