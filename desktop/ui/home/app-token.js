// The token an app is dragged by: "app:", the project id, ":" and the path.

const PREFIX = "app:";

export class AppToken {
  static of(app) {
    return `${PREFIX}${app.project_id}:${app.path}`;
  }

  static read(id) {
    if (typeof id !== "string" || !id.startsWith(PREFIX)) {
      return null;
    }
    const rest = id.slice(PREFIX.length);
    const split = rest.indexOf(":");
    if (split < 0 || !/^-?\d+$/.test(rest.slice(0, split))) {
      return null;
    }
    return { projectId: Number(rest.slice(0, split)), path: rest.slice(split + 1) };
  }
}
