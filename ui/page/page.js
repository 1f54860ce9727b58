// The page side of a view: it applies the patch batches that the view sends, reports the events
// that the view listens to, and answers the view's element queries. docs/ui-protocol.md is the
// reference for every message; keep the two in step.
//
// Two carriers bring the messages, and the page picks the one it finds:
// - in the desktop window, a script message handler named "korvanta" takes the page's messages,
//   and the window hands each batch to `window.korvantaPage.receive` as a script literal;
// - in a browser (the test bridge), a WebSocket at "/ws" of the page's own origin carries both
//   directions as JSON texts.
(() => {
  'use strict';

  const SVG_NS = 'http://www.w3.org/2000/svg';
  // The events that the page listens to at the document; `resize` comes from a ResizeObserver
  // and `mounted` never leaves the view.
  const EVENTS = ['click', 'dblclick', 'mousedown', 'mousemove', 'mouseup', 'mouseleave', 'wheel',
                  'keydown', 'input', 'change', 'blur', 'loadedmetadata', 'error', 'scroll'];
  // Events that reach their target alone: the walk looks at the start element only.
  const NON_BUBBLING = new Set(['mouseleave', 'blur', 'resize', 'loadedmetadata', 'error',
                                'scroll']);
  const MOUSE = new Set(['click', 'dblclick', 'mousedown', 'mousemove', 'mouseup', 'mouseleave']);

  // Per node, under symbols so that nothing of the page's own can clash with them: the view's id,
  // the listeners' rules by event name, and the seq of the latest input event sent for it.
  const ID = Symbol('korvanta.id');
  const LISTENERS = Symbol('korvanta.listeners');
  const TYPED = Symbol('korvanta.typed');

  const root = document.getElementById('korvanta-root');
  const nodes = new Map();  // id -> node; id 0 is the root container
  let seq = 0;              // the seq of the last event message sent

  // --- carrier ---------------------------------------------------------------------------------

  let post;
  const handler = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.korvanta;
  if (handler) {
    post = (text) => handler.postMessage(text);
  } else {
    const socket = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') +
                                 location.host + '/ws');
    post = (text) => {
      if (socket.readyState === WebSocket.OPEN) socket.send(text);
    };
    socket.addEventListener('open', ready);
    socket.addEventListener('message', (e) => receive(JSON.parse(e.data)));
  }

  function ready() {
    seq = 0;
    post('{"type":"ready"}');
  }

  // Lone surrogates would make the message unreadable as UTF-8 on the other side.
  const wellFormed = String.prototype.toWellFormed
      ? (s) => s.toWellFormed()
      : (s) => s.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g,
                         '\ufffd');

  function reply(req, ok, payload) {
    const m = ok ? {type: 'reply', req, ok: true, value: payload}
                 : {type: 'reply', req, ok: false, error: wellFormed(payload)};
    post(JSON.stringify(m));
  }

  // --- patches ---------------------------------------------------------------------------------

  function remember(id, node) {
    node[ID] = id;
    nodes.set(id, node);
  }

  const resizeObserver = new ResizeObserver((entries) => {
    for (const entry of entries) {
      const el = entry.target;
      if (nodes.get(el[ID]) !== el) continue;  // forgotten since it was observed
      report('resize', el, null, {width: entry.contentRect.width,
                                  height: entry.contentRect.height});
    }
  });

  // Forgets a removed node and everything below it, with their listeners and observation.
  function forget(node) {
    const walker = document.createTreeWalker(node, NodeFilter.SHOW_ALL);
    for (let n = node; n; n = walker.nextNode()) {
      if (n[ID] === undefined) continue;
      if (nodes.get(n[ID]) === n) nodes.delete(n[ID]);
      if (n[LISTENERS] && n[LISTENERS].resize) resizeObserver.unobserve(n);
      delete n[ID];
      delete n[LISTENERS];
    }
  }

  // Moves or inserts a node. A node that moves keeps its focus: where the browser can move a
  // node without taking it out of the document first (moveBefore) it does, otherwise the focus
  // is given back after the move.
  function insert(parent, node, before) {
    if (node.isConnected && parent.isConnected && typeof parent.moveBefore === 'function') {
      try {
        parent.moveBefore(node, before);
        return;
      } catch (e) {
        // Not movable atomically (another document, a node not yet placed); insert instead.
      }
    }
    const active = document.activeElement;
    const hadFocus = active && active !== document.body && node.contains(active);
    parent.insertBefore(node, before);
    if (hadFocus && document.activeElement !== active) active.focus({preventScroll: true});
  }

  function resetAll() {
    for (const n of nodes.values())
      if (n[LISTENERS] && n[LISTENERS].resize) resizeObserver.unobserve(n);
    for (const n of nodes.values()) {
      delete n[ID];
      delete n[LISTENERS];
    }
    nodes.clear();
    root.replaceChildren();
    nodes.set(0, root);
  }

  function evaluate(req, script) {
    let value;
    try {
      value = (0, eval)(script);  // indirect: the page's global scope
    } catch (e) {
      if (req) reply(req, false, String(e));
      return;
    }
    if (!req) return;
    let text;
    try {
      text = JSON.stringify(value);
    } catch (e) {
      reply(req, false, String(e));
      return;
    }
    reply(req, true, text === undefined ? 'null' : wellFormed(text));
  }

  function rect(req, id) {
    const el = nodes.get(id);
    if (!el || id === 0 || typeof el.getBoundingClientRect !== 'function') {
      reply(req, false, 'the element is gone');
      return;
    }
    const r = el.getBoundingClientRect();
    reply(req, true, {x: r.left, y: r.top, width: r.width, height: r.height});
  }

  function apply(op, ack) {
    switch (op[0]) {
      case 'create':
        remember(op[1], document.createElement(op[2]));
        return;
      case 'create_svg':
        remember(op[1], document.createElementNS(SVG_NS, op[2]));
        return;
      case 'text':
        remember(op[1], document.createTextNode(op[2]));
        return;
      case 'placeholder':
        remember(op[1], document.createComment(''));
        return;
      case 'insert': {
        const parent = nodes.get(op[1]);
        const node = nodes.get(op[2]);
        const before = op[3] === null ? null : nodes.get(op[3]);
        if (parent && node && before !== undefined) insert(parent, node, before);
        return;
      }
      case 'remove': {
        const node = nodes.get(op[1]);
        if (!node || op[1] === 0) return;
        node.remove();
        forget(node);
        return;
      }
      case 'attr': {
        const node = nodes.get(op[1]);
        if (node && op[1] !== 0) node.setAttribute(op[2], op[3]);
        return;
      }
      case 'unattr': {
        const node = nodes.get(op[1]);
        if (node && op[1] !== 0) node.removeAttribute(op[2]);
        return;
      }
      case 'prop': {
        const node = nodes.get(op[1]);
        if (!node || op[1] === 0) return;
        if (op[2] === 'value') {
          // Computed before the view heard of keystrokes typed since: keep what the user typed.
          if ((node[TYPED] || 0) > ack) return;
          if (node.value !== op[3]) node.value = op[3];
        } else if (op[2] === 'selected' || op[2] === 'muted') {
          node[op[2]] = op[3];
        }
        return;
      }
      case 'set_text': {
        const node = nodes.get(op[1]);
        if (node && op[1] !== 0) node.data = op[2];
        return;
      }
      case 'listen': {
        const node = nodes.get(op[1]);
        if (!node || op[1] === 0) return;
        const listeners = node[LISTENERS] || (node[LISTENERS] = Object.create(null));
        const observed = !!listeners.resize;
        listeners[op[2]] = op[3];
        if (op[2] === 'resize' && !observed) resizeObserver.observe(node);
        return;
      }
      case 'unlisten': {
        const node = nodes.get(op[1]);
        const listeners = node && node[LISTENERS];
        if (!listeners || !listeners[op[2]]) return;
        delete listeners[op[2]];
        if (op[2] === 'resize') resizeObserver.unobserve(node);
        return;
      }
      case 'focus': {
        const node = nodes.get(op[1]);
        if (node && op[1] !== 0 && typeof node.focus === 'function') node.focus();
        return;
      }
      case 'rect':
        rect(op[1], op[2]);
        return;
      case 'eval':
        evaluate(op[1], op[2]);
        return;
      case 'reset':
        resetAll();
        return;
    }
  }

  function receive(batch) {
    const ack = batch.ack;
    for (const op of batch.ops) {
      try {
        apply(op, ack);
      } catch (e) {
        // One operation the DOM refuses (a bad attribute name) must not stop the rest.
        console.error('korvanta: a patch failed:', op[0], e);
      }
    }
  }

  // --- events ----------------------------------------------------------------------------------

  function holds(rule, e) {
    if (rule === true) return true;
    if (e.type !== 'keydown' || typeof rule !== 'object' || rule === null) return false;
    if (Array.isArray(rule.keys)) return rule.keys.includes(e.key);
    if (Array.isArray(rule.table)) {
      if (rule.guard) return false;
      const command = e.ctrlKey || e.metaKey;
      const held = (want, on) => want === 0 || (want === 1) === on;
      return rule.table.some((row) => row[0] === e.code && held(row[1], command) &&
                                      held(row[2], e.shiftKey));
    }
    return false;
  }

  function modifiers(e) {
    return (e.altKey ? 0x1 : 0) | (e.ctrlKey ? 0x8 : 0) | (e.metaKey ? 0x40 : 0) |
           (e.shiftKey ? 0x200 : 0);
  }

  function eventData(name, e) {
    if (MOUSE.has(name))
      return {x: e.clientX, y: e.clientY, buttons: e.buttons, mods: modifiers(e)};
    switch (name) {
      case 'wheel':
        return {dx: e.deltaX, dy: e.deltaY, mods: modifiers(e)};
      case 'keydown':
        return {key: wellFormed(e.key), code: wellFormed(e.code), mods: modifiers(e)};
      case 'input':
      case 'change': {
        const v = e.target.value;
        return {value: typeof v === 'string' ? wellFormed(v) : ''};
      }
      case 'scroll':
        return {top: e.target.scrollTop, height: e.target.clientHeight};
    }
    return {};
  }

  // The walk of docs/ui-protocol.md from the start element; sends the event when a handler
  // listens. `e` is null for a resize, which has no DOM event to prevent or stop.
  function report(name, start, e, data) {
    let listened = false;
    for (let n = start; n && n !== root; n = n.parentNode) {
      const rules = n[LISTENERS] && n[LISTENERS][name];
      if (rules) {
        listened = true;
        if (e && rules.prevent !== undefined && holds(rules.prevent, e)) e.preventDefault();
        if (e && rules.stop !== undefined && holds(rules.stop, e)) {
          e.stopPropagation();
          break;
        }
      }
      if (NON_BUBBLING.has(name)) break;
    }
    if (!listened) return;
    const message = {type: 'event', seq: ++seq, target: start[ID], name,
                     data: data || eventData(name, e)};
    if (name === 'input' && e) e.target[TYPED] = seq;
    post(JSON.stringify(message));
  }

  // The nearest element at or above `target` that the view made, inside the root container.
  function startElement(target) {
    let start = null;
    for (let n = target; n; n = n.parentNode) {
      if (n === root) return start;
      if (!start && n.nodeType === Node.ELEMENT_NODE && n[ID] !== undefined) start = n;
    }
    return null;  // outside the root container
  }

  function onEvent(e) {
    const start = startElement(e.target);
    if (start) report(e.type, start, e, null);
  }

  for (const name of EVENTS)
    document.addEventListener(name, onEvent, {capture: true, passive: false});

  window.korvantaPage = {receive};
  nodes.set(0, root);
  if (handler) ready();
})();
