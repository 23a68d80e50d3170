
await until(() => shown("#connect-submit"));
menu("show-logs");
const out = { arrived: await until(() => messages().some((text) => text.includes("apps line"))
  && messages().some((text) => text.includes("server line"))) };
out.messages = messages().filter((text) => text.includes(" line "));
return out;
