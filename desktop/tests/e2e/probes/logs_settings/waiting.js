
const until = async (test) => {
  for (const end = Date.now() + 15000; !test() && Date.now() < end;) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return test();
};
const shown = (selector) => { const found = document.querySelector(selector); return Boolean(found && found.offsetParent); };
const messages = () => [...document.querySelectorAll("#logs-rows .logs-col-message")].map((cell) => cell.textContent);
// As the View Logs and Settings… menu items tell the page.
const menu = (event) => window.__TOLVANE_SHELL__.deliver(event, null);
