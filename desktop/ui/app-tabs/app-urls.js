// Where the local server serves an app. The address carries a token minted for the app's
// project and branch and signed by this run of the server, so it is asked for afresh.

export class AppUrls {
  #invoke;

  constructor({ invoke }) {
    this.#invoke = invoke;
  }

  async of(project, name, branch = null) {
    const args = branch ? { project, name, branch } : { project, name };
    const answer = await this.#invoke("app_url", args);
    if (answer === null || typeof answer !== "object" || typeof answer.url !== "string") {
      throw new Error(`the local server did not say where ${project}/${name} is served`);
    }
    return { url: answer.url, belongsTo: answer.belongs_to ?? null };
  }
}
