// The test writes config.json beside this file: the host's name, the port of
// its report server and the number of the run. The answer of the host (or
// the browser's error) goes to that server, in the query of a request.
async function run() {
  const config = await (await fetch(chrome.runtime.getURL("config.json"))).json();
  const reply = await new Promise((resolve) => {
    chrome.runtime.sendNativeMessage(config.host, {op: "checkEnvironment", jSeq: 0}, (answer) => {
      const error = chrome.runtime.lastError;
      resolve({id: chrome.runtime.id, run: config.run, answer: answer === undefined ? null : answer,
               error: error ? error.message : null});
    });
  });
  await fetch("http://127.0.0.1:" + config.port + "/report?report=" + encodeURIComponent(JSON.stringify(reply)));
}

run();
