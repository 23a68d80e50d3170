
document.querySelector(".profile-menu-trigger").click();
const dark = () => [...document.querySelectorAll(".profile-menu .segmented-option")].find((option) => option.textContent === "Dark");
await until(() => shown(dark()));
dark().click();
await until(() => document.documentElement.dataset.theme === "dark");
return { stored: localStorage.getItem("tolvane-theme") };
