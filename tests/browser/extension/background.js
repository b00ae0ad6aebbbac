// The test writes config.json beside this file: the host's name, the port of
// its report server and the number of the run, and for a page run the page's
// address. Without a page the extension asks the host `checkEnvironment` and
// sends the answer (or the browser's error) to that server, in the query of a
// request. With a page it opens the page in a tab and relays between the page
// (through the content script) and the host, as a product's plug-in does.
async function checkEnvironment(config) {
  const reply = await new Promise((resolve) => {
    chrome.runtime.sendNativeMessage(config.host, {op: "checkEnvironment", jSeq: 0}, (answer) => {
      const error = chrome.runtime.lastError;
      resolve({id: chrome.runtime.id, run: config.run, answer: answer === undefined ? null : answer,
               error: error ? error.message : null});
    });
  });
  await fetch("http://127.0.0.1:" + config.port + "/report?report=" + encodeURIComponent(JSON.stringify(reply)));
}

const configuration = fetch(chrome.runtime.getURL("config.json")).then((response) => response.json());

// One page connection: its own host process, whose messages are numbered
// from 0 here. The page's {closeTab: true} closes the page's tab; a page that
// goes away takes its host connection with it.
function relay(config, page, state, message) {
  if (message.closeTab) {
    chrome.tabs.remove(page.sender.tab.id);
    return;
  }
  if (!state.host) {
    state.host = chrome.runtime.connectNative(config.host);
    state.host.onMessage.addListener((answer) => page.postMessage(answer));
    state.host.onDisconnect.addListener(() => {
      const error = chrome.runtime.lastError;
      page.postMessage({hostEnded: error ? error.message : ""});
    });
  }
  message.jSeq = state.next++;
  state.host.postMessage(message);
}

// Listeners are added at once, so that a restarted service worker has them too.
chrome.runtime.onConnect.addListener((page) => {
  const state = {host: null, next: 0};
  let pending = configuration;
  page.onMessage.addListener((message) => {
    pending = pending.then((config) => relay(config, page, state, message));
  });
  page.onDisconnect.addListener(() => {
    if (state.host)
      state.host.disconnect();
  });
});

// The page opens once, when the extension has been installed into the fresh profile.
chrome.runtime.onInstalled.addListener(async () => {
  const config = await configuration;
  if (config.page)
    chrome.tabs.create({url: config.page});
});

configuration.then((config) => {
  if (!config.page)
    checkEnvironment(config);
});
