// An endpoint as typed, made into an address: a bare host is taken to be https.

const HAS_WEB_SCHEME = /^https?:\/\//i;

export class EndpointUrl {
  constructor(value) {
    const trimmed = String(value ?? "").trim();
    // Whether plain http may be used there is the command-line tool's to judge.
    this.url = HAS_WEB_SCHEME.test(trimmed) ? trimmed : `https://${trimmed}`;
    Object.freeze(this);
  }
}
