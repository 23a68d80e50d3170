// The connect card's two boxes: the profile's name and its endpoint.

import { element } from "../common/dom.js";

const ENDPOINT_EXAMPLE = "api.tolvane.com";

function field({ id, label, placeholder }) {
  const input = element("input");
  input.id = id;
  input.type = "text";
  input.autocomplete = "off";
  input.spellcheck = false;
  input.placeholder = placeholder;
  const said = element("label", "", label);
  said.htmlFor = id;
  const labelled = element("div", "credentials-label");
  labelled.append(said);
  const box = element("div", "credentials-field");
  box.append(labelled, input);
  return { box, input };
}

export class CredentialsForm {
  #name;
  #endpoint;
  #note = element("p", "muted credentials-note", "To change this profile's address, use Edit on it.");

  constructor({ onNameTyped }) {
    const name = field({ id: "profile-name", label: "Profile name", placeholder: "default" });
    const endpoint = field({ id: "endpoint", label: "Endpoint URL", placeholder: ENDPOINT_EXAMPLE });
    this.#name = name.input;
    this.#endpoint = endpoint.input;
    this.#name.required = true;
    this.#name.addEventListener("input", () => onNameTyped());
    this.#note.hidden = true;
    endpoint.box.append(this.#note);
    this.element = element("fieldset", "credentials");
    this.element.append(name.box, endpoint.box);
  }

  show(step) {
    this.#endpoint.required = step.endpointRequired;
    this.#note.hidden = !step.pointsToEdit;
  }

  showEndpoint(endpoint) {
    this.#endpoint.value = endpoint;
  }

  fill({ name, endpoint }) {
    this.#name.value = name;
    this.#endpoint.value = endpoint;
  }

  focus() {
    (this.#endpoint.value === "" && this.#name.value !== "" ? this.#endpoint : this.#name).focus();
  }

  // Exactly as typed: the requests trim what they judge.
  get values() {
    return { name: this.#name.value, endpoint: this.#endpoint.value };
  }
}
