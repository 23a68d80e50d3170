
const tabs = () => { const all = [...document.querySelectorAll("#shell .tab")];
  return `${all.find((tab) => tab.classList.contains("active"))?.dataset.key}|${all.map((tab) => tab.dataset.key).join(",")}`; };
let last = null;
for (let changes = 0; ;) {
  if (tabs() !== last) {
    last = tabs();
    changes += 1;
    await note(`tabs ${changes} ${last}`);
  }
  await new Promise((resolve) => setTimeout(resolve, 50));
}
