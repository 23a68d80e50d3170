// A launchpad as the rows of a folder tree: which folders (and, where asked, which apps)
// show, how deep each sits, whether it is open, and where a search matched it.

import { CaseBlindSearch } from "../common/case-blind-search.js";

export class FolderTreeRows {
  static ROOT_LABEL = "Launchpad";
  static MARKETPLACE = "marketplace";

  #tree;
  #expanded;
  #search;
  #labelOf;
  #appFor;
  #allowed;
  #muted;
  #countOf;
  #pins;
  #root;

  constructor({
    tree, expanded = new Set(), query = "", labelOf = () => "", appFor = () => null, allowed = () => true,
    muted = () => false, countOf = () => null, pins = true, root = {},
  }) {
    this.#tree = tree;
    this.#expanded = expanded;
    this.#search = new CaseBlindSearch(String(query ?? "").trim());
    this.#labelOf = labelOf;
    this.#appFor = appFor;
    this.#allowed = allowed;
    this.#muted = muted;
    this.#countOf = countOf;
    this.#pins = pins;
    this.#root = root;
  }

  get searching() {
    return !this.#search.empty;
  }

  rows() {
    if (!this.#tree) {
      return [];
    }
    const top = this.#tree.root;
    const label = this.#root.label || FolderTreeRows.ROOT_LABEL;
    const rootRow = this.#folderRow(top, 0, { label, expandable: false, expanded: true, note: this.#root.note ?? null, match: null });
    return [rootRow, ...this.#below(top, 1).rows];
  }

  withMarketplace(count, note = null) {
    return [...this.rows(), {
      id: FolderTreeRows.MARKETPLACE, kind: "marketplace", depth: 0, label: "All apps", expandable: false, expanded: false,
      selectable: true, muted: false, count, note, app: null, match: null,
    }];
  }

  // The rows below `folder`, and whether any of them matched the search.
  #below(folder, depth) {
    const rows = [];
    let matched = false;
    for (const child of folder.children ?? []) {
      if (child.kind === "folder") {
        const inside = this.#below(child, depth + 1);
        const match = this.#search.firstIn(String(child.name));
        if (this.searching && !match && !inside.matched) {
          continue;
        }
        matched ||= match !== null || inside.matched;
        const expanded = this.searching ? inside.matched : this.#expanded.has(child.id);
        const expandable = (child.children ?? []).some((entry) => this.#pins || entry.kind === "folder");
        rows.push(this.#folderRow(child, depth, { label: child.name, expandable, expanded: expandable && expanded, note: null, match }));
        if (expandable && expanded) {
          rows.push(...inside.rows);
        }
      } else if (child.kind === "pin" && this.#pins) {
        const label = this.#labelOf(child);
        const match = this.#search.firstIn(String(label));
        if (this.searching && !match) {
          continue;
        }
        matched ||= match !== null;
        rows.push({
          id: child.id, kind: "pin", depth, label, expandable: false, expanded: false, selectable: false, muted: false,
          count: null, note: null, app: this.#appFor(child), match,
        });
      }
    }
    return { rows, matched };
  }

  #folderRow(folder, depth, { label, expandable, expanded, note, match }) {
    return {
      id: folder.id, kind: "folder", depth, label, expandable, expanded, selectable: Boolean(this.#allowed(folder.id)),
      muted: Boolean(this.#muted(folder.id)), count: this.#countOf(folder.id), note, app: null, match,
    };
  }
}
