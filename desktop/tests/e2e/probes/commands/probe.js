
const heard = [];
for (const name of EVENTS) {
  window.__TOLVANE__.listen(name, ({ event, payload }) => heard.push([event, payload]));
}
const call = (command, args) => window.__TOLVANE__.invoke(command, args).then(
  (value) => ({ value }), (error) => ({ error }));
const until = async (test) => {
  for (const end = Date.now() + 10000; !test() && Date.now() < end;) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return test();
};
const out = {};
COMMANDS
out.heard = heard;
return out;
