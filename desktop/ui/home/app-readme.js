// An app's README, read once per record; a failed read is dropped so the next open asks again.

export class AppReadme {
  #invoke;

  constructor({ invoke }) {
    this.#invoke = invoke;
  }

  of(app) {
    if (!app.has_readme) {
      return null;
    }
    if (!app.readme) {
      const pending = this.#invoke("app_readme", { project: app.project }).then(
        (answer) => (typeof answer?.readme === "string" ? answer.readme : null),
        (failure) => {
          if (app.readme === pending) {
            delete app.readme;
          }
          throw failure;
        },
      );
      app.readme = pending;
    }
    return app.readme;
  }
}
