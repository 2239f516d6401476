// Start-up page until the full front end is built: checks that the core
// answers and shows the running version.
const status = document.getElementById("status");
const core = window.__VANTORA__;

async function start() {
  if (!core) {
    status.textContent = "The core cannot be reached from this page.";
    console.log("vantora: no command channel");
    return;
  }
  try {
    const pong = await core.invoke("ping");
    const version = await core.invoke("plugin:app|version");
    status.textContent = `Ready (version ${version})`;
    console.log(`vantora: core answered ${pong}, version ${version}`);
  } catch (e) {
    status.textContent = `The core did not answer: ${e}`;
    console.log(`vantora: core did not answer: ${e}`);
  }
}

start();
