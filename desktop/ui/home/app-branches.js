// The branches of a project, other than its default, on which somebody holds a workspace.
// Asked afresh each time: who works where changes while the panel is open elsewhere.

function isBranch(branch) {
  return branch !== null && typeof branch === "object" && typeof branch.name === "string";
}

export class AppBranches {
  #invoke;

  constructor({ invoke }) {
    this.#invoke = invoke;
  }

  async of(project) {
    const answer = await this.#invoke("app_branches", { project });
    const branches = answer?.branches;
    if (!Array.isArray(branches) || !branches.every(isBranch)) {
      throw new Error(`the local server did not list the branches of ${project}`);
    }
    return branches.map(({ name, belongs_to: belongsTo = null }) => ({ name, belongs_to: belongsTo }));
  }
}
