// The only place the roles are asked of the desktop program. No token reaches the window.

import { Problem } from "../common/problem.js";
import { RoleChoice } from "./role-choice.js";

export class Roles {
  #invoke;

  constructor({ invoke }) {
    this.#invoke = invoke;
  }

  async list() {
    try {
      return RoleChoice.of(await this.#invoke("list_roles"));
    } catch (failure) {
      throw new Error(Problem.saying(failure));
    }
  }

  // A refusal is a normal answer: nothing switched and the window stays in its role.
  async switchTo(roleId) {
    try {
      await this.#invoke("switch_role", { roleId });
      return { switched: true };
    } catch (failure) {
      if (failure !== null && typeof failure === "object" && typeof failure.reason === "string") {
        return failure.message ? { reason: failure.reason, message: failure.message } : { reason: failure.reason };
      }
      return { reason: "failed" };
    }
  }
}
