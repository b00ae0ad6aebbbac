// Carries messages between a page on 127.0.0.1 and the extension's
// background: the page posts {toExtension: message} on its window and gets
// {fromExtension: message} back; {fromExtension: {ready: true}} tells it that
// the relay is there.
const port = chrome.runtime.connect();
port.onMessage.addListener((message) => window.postMessage({fromExtension: message}, "*"));
port.onDisconnect.addListener(() => window.postMessage({fromExtension: {extensionEnded: true}}, "*"));
window.addEventListener("message", (event) => {
  if (event.source === window && event.data && event.data.toExtension)
    port.postMessage(event.data.toExtension);
});
window.postMessage({fromExtension: {ready: true}}, "*");
