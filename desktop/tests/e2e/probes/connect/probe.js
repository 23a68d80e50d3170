
const until = async (test) => {
  for (const end = Date.now() + 10000; !test() && Date.now() < end;) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return test();
};
const settle = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50)));
const shown = (selector) => { const found = document.querySelector(selector); return Boolean(found && found.offsetParent); };
const drawn = () => ({
  title: document.querySelector(".connect-title").textContent,
  cardWidth: Math.round(document.querySelector(".connect-card").getBoundingClientRect().width),
  button: document.querySelector(".connect-submit-label").textContent,
  boxes: shown("#profile-name"),
  choice: shown("#profile"),
});
const out = { opened: await until(() => shown(".connect-title")) && drawn() };

const { ConnectScreen } = await import("/connect/connect-screen.js");
const { Modal } = await import("/components/modal.js");
const { ProfileMenu } = await import("/shell/profile-menu.js");
const { ActionMenu } = await import("/components/action-menu.js");
const { ConnectionIdentity } = await import("/shell/connection-identity.js");
const form = document.createElement("form");
form.className = "connect-card";
document.getElementById("connect-form").replaceWith(form);
const listeners = {};
const session = {
  noteSessionsSeen: async () => null, sessionsWritten: async () => false, openPage: async () => null,
  begin: () => new Promise(() => {}), cancel: async () => null,
  onCode: (handler) => { listeners.code = handler; }, onSwitchedTo: () => {},
};
const rows = [{ name: "work", endpoint: "https://api.example.test", token_store: "session", default: true },
  { name: "lab", endpoint: null, token_store: "session" }];
const screen = new ConnectScreen({
  form, confirmForget: new Modal({ id: "probe-forget", compact: true, closable: false }), session,
  profiles: { list: async () => rows, save: async () => null, forget: async () => null },
  onConnect: () => new Promise(() => {}), onSignedIn: () => {}, reveal: () => {},
});
await screen.open();
await settle();
out.choose = drawn();
document.getElementById("profile-actions").click();
[...document.querySelectorAll(".profile-actions .menu-item")].find((item) => item.textContent === "Edit").click();
await settle();
out.edit = drawn();
document.getElementById("connect-back").click();
document.getElementById("profile-actions").click();
[...document.querySelectorAll(".profile-actions .menu-item")].find((item) => item.textContent === "Forget").click();
await settle();
out.forget = { question: shown("#forget-question"), focused: document.activeElement.id };
document.getElementById("forget-cancel").click();
await settle();
document.getElementById("profile-add").click();
await settle();
out.add = drawn();
document.getElementById("profile-name").value = "lab2";
document.getElementById("endpoint").value = "lab.example.test";
document.getElementById("connect-submit").click();
listeners.code({ user_code: "WXYZ-2345", link: "https://approve.test", expires_at: Date.now() / 1000 + 600 });
await settle();
out.approval = { ...drawn(), code: document.querySelector(".sign-in-card-code").textContent,
  codeHeight: Math.round(document.querySelector(".sign-in-card-code").getBoundingClientRect().height) };

document.getElementById("connect").hidden = true;
document.getElementById("shell").hidden = false;
const menu = new ProfileMenu({ mount: document.getElementById("profile-menu"), switcher: new ActionMenu({ name: "probe-switch" }),
  onTheme: () => {}, onSettings: () => {}, onSwitch: () => {}, onSignOut: () => {} });
menu.show(new ConnectionIdentity({ endpoint: "https://api.example.test", profile: "work" }));
menu.offer([{ name: "home", endpoint: "https://home.example.test" }]);
const triggers = document.querySelectorAll(".profile-menu-trigger");
triggers[triggers.length - 1].click();
await settle();
// The open one: where a panel stands in the document follows the control that opened it.
const panel = [...document.querySelectorAll(".profile-menu")].find((candidate) => !candidate.closest("[data-popover]")?.hidden);
out.menu = { width: Math.round(panel.getBoundingClientRect().width),
  name: panel.querySelector(".profile-menu-name").textContent, switchOffered: shown(".profile-menu-switch button") };
return out;
