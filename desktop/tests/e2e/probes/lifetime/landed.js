
// The failure is shown with the connect screen, so the screen is read once both are there.
const error = () => document.getElementById("connect-error");
const errorShown = () => Boolean(error() && !error().hidden);
for (const end = Date.now() + 20000; (document.getElementById("connect").hidden || !errorShown()) && Date.now() < end;) {
  await new Promise((resolve) => setTimeout(resolve, 50));
}
return { connect: !document.getElementById("connect").hidden, error: errorShown() ? error().textContent : null };
