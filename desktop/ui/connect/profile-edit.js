// What saving an edit of a profile means: a rename, a move to another address through a
// sign-in, or nothing.

import { EndpointUrl } from "./endpoint-url.js";
import { SignInRequest } from "./sign-in-request.js";

// One backend written two ways: trailing slashes do not count, the case of a host does.
const withoutTrailingSlashes = (url) => url.replace(/\/+$/, "");

function moves(storedEndpoint, typedEndpoint) {
  const typed = String(typedEndpoint ?? "").trim();
  if (typed === "") {
    // An emptied box counts, and the sign-in then refuses it.
    return storedEndpoint !== null;
  }
  return withoutTrailingSlashes(new EndpointUrl(typed).url) !== withoutTrailingSlashes(storedEndpoint ?? "");
}

export class ProfileEdit {
  constructor({ args, signIn }) {
    this.args = Object.freeze(args);
    this.signIn = signIn;
    Object.freeze(this);
  }

  // step: the edit being made ({ profile, endpoint }); values: what the boxes hold.
  static of(step, values) {
    const name = String(values.name ?? "").trim();
    if (name === "") {
      throw new Error("Give the profile a name.");
    }
    const moving = moves(step.endpoint ?? null, values.endpoint);
    const renamed = name !== step.profile;
    // A session belongs to one server and the sign-in writes nothing until it succeeds:
    // both in one save would leave half an edit when the sign-in fails.
    if (moving && renamed) {
      throw new Error("Change the name and the address one at a time.");
    }
    return new ProfileEdit({
      args: renamed ? { name: step.profile, newName: name } : { name: step.profile },
      signIn: moving ? SignInRequest.of({ name: step.profile, endpoint: values.endpoint }) : null,
    });
  }

  get changesNothing() {
    return this.args.newName === undefined && this.signIn === null;
  }

  get name() {
    return this.args.newName ?? this.args.name;
  }
}
