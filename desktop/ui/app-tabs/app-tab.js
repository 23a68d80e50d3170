// Which tab an app opens in and what it is called: one tab per app per branch, the
// standing branch meaning the same as naming none.

const INDEX = "index.html";

export function appLabel({ project, name }) {
  return name === INDEX ? project : `${project} / ${name}`;
}

export class AppTab {
  constructor({ project, name, branch = null, standing = null }) {
    this.project = project;
    this.name = name;
    this.standing = standing;
    this.branch = branch && branch !== standing ? branch : null;
    const on = this.branch ? `@${this.branch}` : "";
    this.key = `${project}/${name}${on}`;
    this.label = this.branch ? `${appLabel(this)} · ${this.branch}` : appLabel(this);
  }
}
