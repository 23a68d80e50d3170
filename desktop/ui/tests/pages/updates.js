// The update modules wired as the page wires them, over the stub of the shell's bridge,
// on window.updates; a header slot holds the notice and window.openApps the app tabs' labels.

import { Modal } from "../../components/modal.js";
import { UpdateAnnouncer } from "../../updates/update-announcer.js";
import { UpdateNotice } from "../../updates/update-notice.js";
import { UpdateOffer } from "../../updates/update-offer.js";
import { UpdateReader } from "../../updates/update-reader.js";
import { UpdateStatus } from "../../updates/update-status.js";
import { UpdatesDialog } from "../../updates/updates-dialog.js";

const { invoke, listen, version } = window.__TOLVANE__;
const header = document.createElement("header");
header.className = "topbar";
const slot = document.createElement("div");
slot.id = "update-notice";
header.append(slot);
document.getElementById("gallery").replaceWith(header);

window.openApps = [];
const reader = new UpdateReader({ invoke, listen, version });
const status = new UpdateStatus({ reader, record: (message) => invoke("record_app_log", { message }).catch(() => {}) });
const dialog = new UpdatesDialog({
  status,
  modal: new Modal({ id: "updates-modal", compact: true }),
  appTabs: () => window.openApps,
  formatTime: (iso) => `at ${iso}`,
});
new UpdateAnnouncer({ status, notice: new UpdateNotice({ mount: slot, onOpen: () => dialog.open() }) });
window.updates = { UpdateOffer, status, dialog };
document.body.dataset.ready = "true";
