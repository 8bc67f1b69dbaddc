// Keeps every Content-Security-Policy violation the page reports.
'use strict';
window.aqviolations = [];
document.addEventListener('securitypolicyviolation', (event) => {
  window.aqviolations.push(event.violatedDirective + ' ' + (event.blockedURI || event.sample || ''));
});
