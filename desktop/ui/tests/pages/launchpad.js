// The launchpad's modules on window.lp, with a command bridge whose answers the test
// hands out one by one, for tests that drive them inside the page.

import { StoredIds } from "../../common/stored-ids.js";
import { StoredPreference } from "../../common/stored-preference.js";
import { StoredValue } from "../../common/stored-value.js";
import { HomePlace } from "../../home/home-place.js";
import { LaunchpadMenus } from "../../home/launchpad-menus.js";
import { StoredSize } from "../../common/stored-size.js";
import { ActionMenu } from "../../components/action-menu.js";
import { FilterSearch } from "../../components/filter-search.js";
import { Modal } from "../../components/modal.js";
import { FolderPicker } from "../../home/folder-picker.js";
import { FolderQuestions } from "../../home/folder-questions.js";
import { FolderTree } from "../../home/folder-tree.js";
import { FolderTreeRows } from "../../home/folder-tree-rows.js";
import { HomeFolders } from "../../home/home-folders.js";
import { AppFilter } from "../../home/app-filter.js";
import { AppThumbnail } from "../../home/app-thumbnail.js";
import { LaunchpadView } from "../../home/launchpad-view.js";
import { LaunchpadChoices } from "../../home/launchpad-choices.js";
import { LaunchpadContents } from "../../home/launchpad-contents.js";
import { LaunchpadOrder } from "../../home/launchpad-order.js";
import { LaunchpadResolution } from "../../home/launchpad-resolution.js";
import { DropZone } from "../../home/drop-zone.js";
import { LaunchpadDrag } from "../../home/launchpad-drag.js";
import { LaunchpadDrops } from "../../home/launchpad-drops.js";
import { LaunchpadDocument } from "../../home/launchpad-document.js";
import { LaunchpadStore } from "../../home/launchpad-store.js";
import { LaunchpadTree } from "../../home/launchpad-tree.js";

// Every call waits until the test answers or refuses it, in any order.
function heldBridge() {
  const calls = [];
  const invoke = (command, args) => new Promise((resolve, reject) => calls.push({ command, args, resolve, reject }));
  const settled = () => new Promise((resolve) => setTimeout(resolve, 0));
  return {
    calls,
    invoke,
    sent: () => calls.map(({ command, args }) => (args === undefined ? [command] : [command, structuredClone(args)])),
    async answer(at, value) {
      calls[at].resolve(value);
      await settled();
    },
    async refuse(at, failure) {
      calls[at].reject(failure);
      await settled();
    },
  };
}

// Ids counted from 1, so a test can name what a change made.
function countedIds(prefix = "n") {
  let next = 0;
  return () => `${prefix}${++next}`;
}

// Timers that run only when the test moves them on.
function heldTimers() {
  let now = 0;
  let next = 0;
  const waiting = new Map();
  return {
    setTimeout(act, delay) {
      waiting.set(++next, { act, at: now + delay });
      return next;
    },
    clearTimeout(id) {
      waiting.delete(id);
    },
    advance(by) {
      now += by;
      for (const [id, { act, at }] of [...waiting]) {
        if (at <= now) {
          waiting.delete(id);
          act();
        }
      }
    },
  };
}

// A drag event as the web view sends it, at that point, carrying that text.
function dragEvent(type, { x = 0, y = 0, text = null, data = new DataTransfer() } = {}) {
  if (text !== null) {
    data.setData("text/plain", text);
  }
  return new DragEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, dataTransfer: data });
}

window.lp = {
  StoredIds, StoredPreference, StoredValue, StoredSize, HomePlace, LaunchpadMenus, AppThumbnail, LaunchpadView, ActionMenu, FilterSearch, Modal, FolderPicker, FolderQuestions, FolderTree, FolderTreeRows, HomeFolders, DropZone, LaunchpadDrag, LaunchpadDrops,
  LaunchpadDocument, LaunchpadStore, LaunchpadTree, AppFilter, LaunchpadChoices, LaunchpadContents, LaunchpadOrder,
  LaunchpadResolution, heldTimers, dragEvent, heldBridge, countedIds,
};
document.body.dataset.ready = "true";
