
for (const end = Date.now() + 90000; document.getElementById("status-action")?.hidden !== false && Date.now() < end;) {
  await new Promise((resolve) => setTimeout(resolve, 100));
}
const action = document.getElementById("status-action");
return { message: document.getElementById("status-message").textContent,
         endpoint: document.getElementById("status-endpoint").textContent,
         action: action && !action.hidden ? action.textContent : null };
