
// Waits for the connect screen to say why the start it landed on failed, then reads what it says first, what it
// advises and what its Details hold, opening them as a reader does.
for (const end = Date.now() + 60000; !document.querySelector("#connect-error:not([hidden]) .alert-reason")?.textContent && Date.now() < end;) {
  await new Promise((resolve) => setTimeout(resolve, 50));
}
const part = (selector) => document.querySelector(`#connect-error ${selector}`);
part(".alert-details").open = true;
await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50)));
return { said: part(".alert-reason").textContent, advice: part(".alert-advice").hidden ? null : part(".alert-advice").textContent,
         details: part(".alert-details-text").textContent, summary: part(".alert-details-summary").textContent };
