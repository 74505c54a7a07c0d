#include "links/click_rule.h"

namespace kestry::links {

const char* click_rule_script()
{
    return R"JS((() => {
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find(
      (node) => typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A');
    if (!anchor || !anchor.href) return;
    if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    // An unparsable href throws here and the click keeps its default action.
    const url = new URL(anchor.href);
    if (url.origin === window.location.origin || !schemes.includes(url.protocol)) return;
    event.preventDefault();
    window.webkit.messageHandlers.kestry.postMessage({ op: 'link.open', url: url.href });
  });
})();
)JS";
}

}
