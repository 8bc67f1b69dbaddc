// Keeps every promise rejection and script error that the page leaves
// unhandled.
'use strict';
window.aqunhandled = [];
window.addEventListener('unhandledrejection', (event) => {
  window.aqunhandled.push('rejection: ' + String(event.reason && (event.reason.stack || event.reason)));
});
window.addEventListener('error', (event) => { window.aqunhandled.push('error: ' + event.message); });
