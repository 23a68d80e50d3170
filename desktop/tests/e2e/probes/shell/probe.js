
const call = (command, args) => window.__TOLVANE__.invoke(command, args).then(
  (value) => ({ value }), (error) => ({ error: typeof error === "string" ? error : String(error.message ?? error) }));
const until = async (test) => {
  for (const end = Date.now() + 5000; !test() && Date.now() < end;) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return test();
};
const out = {
  inlineScriptRan: document.documentElement.hasAttribute("data-theme"),
  moduleRan: await until(() => document.getElementById("theme-toggle") !== null),
  policy: (await fetch("/index.html")).headers.get("content-security-policy"),
  version: await window.__TOLVANE__.version(),
};
out.calls = {
  update_state: await call("update_state"),
  machine_locations: await call("machine_locations"),
  sessions_written: await call("sessions_written"),
  note_sessions_seen: await call("note_sessions_seen"),
  cancel_sign_in: await call("cancel_sign_in"),
  open_sign_in_page: await call("open_sign_in_page"),
  disconnect: await call("disconnect"),
  disconnect_again: await call("disconnect"),
  record_app_log: await call("record_app_log", { message: "from the page\nits second line" }),
  record_app_log_without_message: await call("record_app_log", {}),
  reveal_location_of_another_case: await call("reveal_location", { key: "Logs" }),
  reveal_location_without_a_path: await call("reveal_location", { key: "cache" }),
  reveal_location_with_a_number: await call("reveal_location", { key: 7 }),
  read_server_log_with_a_bad_sort: await call("read_server_log", { sort: "time" }),
  unknown: await call("start_the_engines"),
};
// The log tail reads app.log every half second: asked again until it has read the page's record.
const tailed = () => call("read_server_log", { search: "from the page", limit: 5000 });
out.calls.read_server_log = await tailed();
for (const end = Date.now() + 10000; !out.calls.read_server_log.value?.entries.length && Date.now() < end;) {
  await new Promise((resolve) => setTimeout(resolve, 50));
  out.calls.read_server_log = await tailed();
}
const frame = document.createElement("iframe");
out.frame = await new Promise((resolve) => {
  addEventListener("message", (event) => resolve(event.data), { once: true });
  setTimeout(() => resolve("the frame never answered"), 10000);
  frame.src = FRAME_URL;
  document.body.append(frame);
});
// The snapshot taken next shows the page as a user sees it.
frame.remove();
return out;
