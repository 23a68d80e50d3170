// Launchpads for the Home tests, and a way to run a test's function inside the page with
// these makers at hand.

export const LIMITS = { depth: 3, entries: 50, name: 10 };

export function pin(id, project_id = 1, path = "app/index.html", extra = {}) {
  return { kind: "pin", id, project_id, path, project: "p", owner_role: null, ...extra };
}

export function folder(id, name, children = []) {
  return { kind: "folder", id, name, children };
}

export function rootWith(...ids) {
  return folder("root", "", ids.map((id) => pin(id)));
}

// An answer of the local server with that revision and root.
export function answerOf(revision, root, extra = {}) {
  return { launchpad: { revision, root }, limits: LIMITS, owner: { name: "Ada" }, ...extra };
}

export function idsOf(folderEntry) {
  return folderEntry.children.map((child) => child.id);
}

// An app as the marketplace lists it.
export function app(project_id, project, name = "index.html", extra = {}) {
  return { project_id, project, name, path: `app/${name}`, owner_role: null, created_by: null, has_thumbnail: false, ...extra };
}

const MAKERS = [pin, folder, rootWith, answerOf, idsOf, app];

// Runs `driver(script, given)` in the page. Functions are handed over as source, so the
// page's policy on evaluated text never meets them; the makers above go along.
export function inPage(page, driver, script, given) {
  const makers = MAKERS.map((maker) => `const ${maker.name} = ${maker};`).join("\n");
  return page.evaluate(`(() => { const LIMITS = ${JSON.stringify(LIMITS)};\n${makers}\nreturn (${driver})(${script}, ${JSON.stringify(given)}); })()`);
}
