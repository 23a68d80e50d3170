
await until(() => shown(document.getElementById("connect-submit")));
document.getElementById("connect-submit").click();
// A sign-in's failure is said on the sign-in's own part of the card.
const said = () => document.querySelector(".sign-in-card .alert-reason")?.textContent ?? "";
await until(() => said() !== "");
return { title: document.querySelector(".connect-title").textContent, error: said(),
         details: document.querySelector(".sign-in-card .alert-details-text")?.textContent ?? null };
