// The one place the window asks who the current user is.

export class CurrentUser {
  #invoke;

  constructor({ invoke }) {
    this.#invoke = invoke;
  }

  // A failed read is simply nobody yet.
  async read() {
    try {
      const answer = await this.#invoke("current_user");
      return answer?.user ?? null;
    } catch {
      return null;
    }
  }
}
