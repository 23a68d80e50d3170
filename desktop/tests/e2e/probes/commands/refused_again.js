
const offered = () => document.querySelector("#status-action:not([hidden])");
for (const end = Date.now() + 100000; !offered() && Date.now() < end;) {
  await new Promise((resolve) => setTimeout(resolve, 50));
}
out.status = ["status-message", "status-endpoint", "status-action"].map((id) => document.getElementById(id).textContent);
