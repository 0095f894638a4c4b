// The page of mboxfilter serve: the message list (only the rows in view are drawn, and the
// server hands them out by pages), the labels, the search, the reading pane and the keys.
// Every text from a mailbox goes into the page as text (textContent), never as markup; a
// message's HTML is shown only in a sandboxed frame that the server sends with a policy that
// lets no script run and nothing be fetched.
'use strict';

(function () {
  const ROW = 26; // the height of a row in pixels, as app.css has it
  const PAGE = 200; // rows asked for at a time
  const POLL_MS = 600; // how often the page asks how far the scan or a text search has come

  const state = {
    files: [],
    file: 0,
    q: '',
    body: false,
    label: '',
    sort: 'number',
    order: 'asc',
    total: 0,
    complete: false,
    searched: 0,
    pages: new Map(),
    pending: new Set(),
    generation: 0,
    selected: -1,
    openNumber: -1,
    openGeneration: 0,
    problem: '',
  };

  const $ = (id) => document.getElementById(id);
  const list = $('list');
  const spacer = $('spacer');

  function el(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined && text !== null) e.textContent = text;
    return e;
  }

  async function getJson(url) {
    const response = await fetch(url, { credentials: 'same-origin', cache: 'no-store' });
    let body = {};
    try {
      body = await response.json();
    } catch (e) {
      body = {};
    }
    if (!response.ok) {
      const error = new Error(body.error || response.status + ' ' + response.statusText);
      error.status = response.status;
      throw error;
    }
    return body;
  }

  // ---------------------------------------------------------------- formatting

  function pad(n) {
    return n < 10 ? '0' + n : String(n);
  }

  function formatDate(seconds) {
    if (seconds === null || seconds === undefined) return '';
    const d = new Date(seconds * 1000);
    return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' ' +
      pad(d.getHours()) + ':' + pad(d.getMinutes());
  }

  function formatSize(bytes) {
    if (bytes < 1000) return bytes + ' B';
    const units = ['KB', 'MB', 'GB', 'TB'];
    let v = bytes / 1000;
    let u = 0;
    while (v >= 1000 && u < units.length - 1) {
      v /= 1000;
      u++;
    }
    return (v < 10 ? v.toFixed(1) : Math.round(v)) + ' ' + units[u];
  }

  function formatCount(n) {
    return n.toLocaleString('en-US');
  }

  // ---------------------------------------------------------------- the list

  function viewQuery() {
    const p = new URLSearchParams();
    if (state.q) p.set('q', state.q);
    if (state.body) p.set('body', '1');
    if (state.label) p.set('label', state.label);
    p.set('sort', state.sort);
    p.set('order', state.order);
    return p;
  }

  function recordsUrl(start, count) {
    const p = viewQuery();
    p.set('start', String(start));
    p.set('count', String(count));
    return '/api/files/' + state.file + '/records?' + p.toString();
  }

  function rowAt(i) {
    const page = state.pages.get(Math.floor(i / PAGE));
    return page ? page[i % PAGE] : undefined;
  }

  function setTotals(d) {
    state.total = d.total;
    state.complete = d.complete;
    state.searched = d.searched;
    spacer.style.height = state.total * ROW + 'px';
    showStatus();
  }

  async function loadPage(p) {
    if (state.pages.has(p) || state.pending.has(p)) return;
    const generation = state.generation;
    state.pending.add(p);
    try {
      const d = await getJson(recordsUrl(p * PAGE, PAGE));
      if (generation !== state.generation) return;
      state.pages.set(p, d.rows);
      setProblem('');
      setTotals(d);
      scheduleRender();
    } catch (e) {
      if (generation === state.generation) setProblem(e.message);
    } finally {
      if (generation === state.generation) state.pending.delete(p);
    }
  }

  let renderQueued = false;
  function scheduleRender() {
    if (renderQueued) return;
    renderQueued = true;
    requestAnimationFrame(() => {
      renderQueued = false;
      render();
    });
  }

  function makeRow(i, r) {
    const row = el('div', 'row');
    row.style.top = i * ROW + 'px';
    row.dataset.index = String(i);
    row.setAttribute('role', 'row');
    if (i === state.selected) row.classList.add('selected');
    if (r && r.n === state.openNumber) row.classList.add('open');
    if (!r) {
      row.classList.add('loading');
      row.appendChild(el('span', 'c-num', ''));
      row.appendChild(el('span', 'c-subject', '\u2026'));
      return row;
    }
    row.appendChild(el('span', 'c-num', String(r.n)));
    row.appendChild(el('span', 'c-date', formatDate(r.date)));
    const from = el('span', 'c-from', r.sender);
    from.title = r.from;
    row.appendChild(from);
    const subject = el('span', 'c-subject', r.subject || '(no subject)');
    if (!r.subject) subject.classList.add('none');
    subject.title = r.subject;
    row.appendChild(subject);
    row.appendChild(el('span', 'c-size', formatSize(r.size)));
    const att = el('span', r.att ? 'c-att clip' : 'c-att');
    if (r.att) att.title = 'Attachment';
    row.appendChild(att);
    return row;
  }

  function render() {
    const top = list.scrollTop;
    const height = list.clientHeight || 600;
    const first = Math.max(0, Math.floor(top / ROW) - 4);
    const last = Math.min(state.total, Math.ceil((top + height) / ROW) + 4);
    if (last > first) {
      for (let p = Math.floor(first / PAGE); p <= Math.floor((last - 1) / PAGE); p++) loadPage(p);
    }
    const fragment = document.createDocumentFragment();
    fragment.appendChild(spacer);
    for (let i = first; i < last; i++) fragment.appendChild(makeRow(i, rowAt(i)));
    list.replaceChildren(fragment);
    const empty = state.total === 0 && state.pages.size > 0;
    list.classList.toggle('empty', empty && state.complete);
  }

  function resetView() {
    state.generation++;
    state.pages.clear();
    state.pending.clear();
    state.selected = -1;
    state.total = 0;
    spacer.style.height = '0px';
    list.scrollTop = 0;
    loadPage(0);
    render();
  }

  // The view grew (the scan went on, or a text search found more): rows already fetched stay
  // where they are only when new rows can only come after them.
  function refreshGrownView(d) {
    const appendOnly = state.sort === 'number' && state.order === 'asc';
    if (appendOnly) {
      for (const [p, rows] of state.pages) {
        if (rows.length < PAGE) state.pages.delete(p);
      }
    } else {
      state.pages.clear();
    }
    setTotals(d);
    render();
  }

  // ---------------------------------------------------------------- status, progress, polling

  function currentFile() {
    return state.files[state.file];
  }

  function showStatus() {
    const f = currentFile();
    const status = $('status');
    let text = '';
    if (f) {
      const filtered = state.q || state.label;
      if (f.scanning) {
        const percent = f.size ? Math.floor((100 * f.scanned) / f.size) : 0;
        text = 'Reading the mailbox\u2026 ' + percent + '%, ' + formatCount(f.messages) + ' messages';
      } else if (f.error) {
        text = 'The mailbox could not be read to its end: ' + f.error;
      } else {
        text = formatCount(f.messages) + ' messages';
      }
      if (filtered) {
        text = formatCount(state.total) + ' found' + (state.body && !state.complete
          ? ' (searching the text: ' + formatCount(state.searched) + ' read)'
          : '') + ' \u00b7 ' + text;
      }
    }
    status.textContent = text;
    const progress = $('progress');
    if (f && f.scanning) {
      progress.hidden = false;
      $('progress-bar').style.width = (f.size ? (100 * f.scanned) / f.size : 0) + '%';
    } else {
      progress.hidden = true;
    }
  }

  function setProblem(text) {
    state.problem = text;
    const p = $('search-problem');
    p.hidden = !text;
    p.textContent = text;
  }

  async function loadFiles() {
    const d = await getJson('/api/files');
    state.files = d.files;
    const select = $('file');
    if (select.options.length !== d.files.length) {
      select.replaceChildren();
      for (const f of d.files) {
        const o = el('option', '', f.name);
        o.value = String(f.id);
        o.title = f.path;
        select.appendChild(o);
      }
      select.hidden = d.files.length < 2;
      select.value = String(state.file);
    }
  }

  async function loadLabels() {
    const d = await getJson('/api/files/' + state.file + '/labels');
    const nav = $('labels');
    const items = [{ name: '', count: currentFile() ? currentFile().messages : 0 }].concat(d.labels);
    nav.replaceChildren();
    nav.hidden = d.labels.length === 0;
    document.body.classList.toggle('has-labels', d.labels.length > 0);
    for (const label of items) {
      const a = el('button', 'label');
      a.type = 'button';
      a.appendChild(el('span', 'label-name', label.name || 'All messages'));
      a.appendChild(el('span', 'label-count', formatCount(label.count)));
      if (label.name === state.label) a.classList.add('active');
      a.addEventListener('click', () => {
        state.label = label.name;
        loadLabels();
        resetView();
      });
      nav.appendChild(a);
    }
  }

  let polls = 0;
  async function poll() {
    try {
      const f = currentFile();
      if (!f || f.scanning || !state.complete) {
        await loadFiles();
        const d = await getJson(recordsUrl(0, 0));
        if (d.total !== state.total || d.complete !== state.complete) refreshGrownView(d);
        else showStatus();
        if (polls++ % 4 === 0 || !currentFile().scanning) loadLabels();
      }
    } catch (e) {
      // A request that failed (the server stopped, a search with an error) leaves the page as is.
    }
    setTimeout(poll, POLL_MS);
  }

  // ---------------------------------------------------------------- selection and keys

  function select(i, opening) {
    if (state.total === 0) return;
    i = Math.max(0, Math.min(state.total - 1, i));
    state.selected = i;
    const top = i * ROW;
    const height = list.clientHeight;
    if (top < list.scrollTop) list.scrollTop = top;
    else if (top + ROW > list.scrollTop + height) list.scrollTop = top + ROW - height;
    render();
    if (opening) openSelected();
  }

  function openSelected() {
    const r = rowAt(state.selected);
    if (r) openMessage(r.n);
  }

  list.addEventListener('scroll', scheduleRender);
  window.addEventListener('resize', scheduleRender);
  list.addEventListener('click', (event) => {
    const row = event.target.closest('.row');
    if (!row) return;
    list.focus();
    select(Number(row.dataset.index), true);
  });

  document.addEventListener('keydown', (event) => {
    const t = event.target;
    const typing = t && (t.tagName === 'INPUT' || t.tagName === 'SELECT' || t.tagName === 'TEXTAREA');
    if (typing) {
      if (event.key === 'Escape') {
        t.blur();
        list.focus();
      }
      return;
    }
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const page = Math.max(1, Math.floor(list.clientHeight / ROW) - 1);
    switch (event.key) {
      case 'ArrowDown':
      case 'j':
        select(state.selected + 1, false);
        break;
      case 'ArrowUp':
      case 'k':
        select(state.selected < 0 ? 0 : state.selected - 1, false);
        break;
      case 'PageDown':
        select(state.selected + page, false);
        break;
      case 'PageUp':
        select(state.selected - page, false);
        break;
      case 'Home':
        select(0, false);
        break;
      case 'End':
        select(state.total - 1, false);
        break;
      case 'Enter':
        openSelected();
        break;
      case '/':
        $('search').focus();
        $('search').select();
        break;
      default:
        return;
    }
    event.preventDefault();
  });

  // ---------------------------------------------------------------- search and order

  function applySearch() {
    const q = $('search').value.trim();
    const body = $('in-body').checked;
    if (q === state.q && body === state.body) return;
    state.q = q;
    state.body = body;
    resetView();
  }

  let searchTimer = 0;
  $('search-form').addEventListener('submit', (event) => {
    event.preventDefault();
    clearTimeout(searchTimer);
    applySearch();
  });
  $('search').addEventListener('input', () => {
    clearTimeout(searchTimer);
    // Typing searches the header fields as it goes; a search of the text waits for Enter.
    if (!$('in-body').checked) searchTimer = setTimeout(applySearch, 350);
  });
  $('in-body').addEventListener('change', applySearch);

  for (const head of document.querySelectorAll('#list-head [data-sort]')) {
    head.addEventListener('click', () => {
      const sort = head.dataset.sort;
      if (state.sort === sort) state.order = state.order === 'asc' ? 'desc' : 'asc';
      else {
        state.sort = sort;
        state.order = sort === 'date' ? 'desc' : 'asc';
      }
      showSortMarks();
      resetView();
    });
  }

  function showSortMarks() {
    for (const head of document.querySelectorAll('#list-head [data-sort]')) {
      head.classList.toggle('sorted', head.dataset.sort === state.sort);
      head.classList.toggle('desc', head.dataset.sort === state.sort && state.order === 'desc');
    }
  }

  $('file').addEventListener('change', () => {
    state.file = Number($('file').value);
    state.label = '';
    closeMessage();
    loadLabels();
    resetView();
  });

  // ---------------------------------------------------------------- the reading pane

  function closeMessage() {
    state.openNumber = -1;
    const reader = $('reader');
    reader.replaceChildren(el('div', 'reader-empty', 'Select a message.'));
  }

  function messageBase(number) {
    return '/api/files/' + state.file + '/messages/' + number;
  }

  async function openMessage(number) {
    state.openNumber = number;
    const generation = ++state.openGeneration;
    render();
    const reader = $('reader');
    reader.classList.add('loading');
    let m;
    try {
      m = await getJson(messageBase(number));
    } catch (e) {
      if (generation !== state.openGeneration) return;
      reader.classList.remove('loading');
      reader.replaceChildren(el('div', 'problem', 'Message ' + number + ': ' + e.message));
      return;
    }
    if (generation !== state.openGeneration) return;
    reader.classList.remove('loading');
    showMessage(m);
  }

  function showMessage(m) {
    const reader = $('reader');
    const base = messageBase(m.number);
    const head = el('div', 'message-head');
    let subject = '';
    for (const [name, value] of m.headers) if (name === 'Subject') subject = value;
    head.appendChild(el('h2', 'message-subject', subject || '(no subject)'));
    const table = el('table', 'message-fields');
    for (const [name, value] of m.headers) {
      if (name === 'Subject') continue;
      const tr = el('tr');
      tr.appendChild(el('th', '', name));
      tr.appendChild(el('td', '', value));
      table.appendChild(tr);
    }
    head.appendChild(table);

    const tools = el('div', 'message-tools');
    const views = [];
    const bodyBox = el('div', 'message-body');
    function addView(name, show) {
      const b = el('button', 'view', name);
      b.type = 'button';
      b.addEventListener('click', () => {
        for (const v of views) v.classList.toggle('active', v === b);
        show();
      });
      views.push(b);
      tools.appendChild(b);
      return b;
    }
    function showText() {
      const pre = el('pre', 'text', m.text);
      const box = [pre];
      if (m.textCut) box.push(el('div', 'note', 'The text is cut here; download the message for all of it.'));
      bodyBox.replaceChildren(...box);
    }
    function showHtml() {
      const frame = document.createElement('iframe');
      frame.className = 'html';
      frame.setAttribute('sandbox', 'allow-popups allow-popups-to-escape-sandbox');
      frame.setAttribute('referrerpolicy', 'no-referrer');
      frame.title = 'The message as HTML';
      frame.src = base + '/html/' + m.htmlPart;
      bodyBox.replaceChildren(frame);
    }
    const textView = m.textPart ? addView(m.textFromHtml ? 'Text (from HTML)' : 'Text', showText) : null;
    const htmlView = m.htmlPart ? addView('HTML', showHtml) : null;
    const headersView = addView('All headers', () => {
      const t = el('table', 'all-headers');
      for (const [name, value] of m.all) {
        const tr = el('tr');
        tr.appendChild(el('th', '', name));
        tr.appendChild(el('td', '', value));
        t.appendChild(tr);
      }
      bodyBox.replaceChildren(t);
    });
    const raw = el('a', 'download', 'Download message');
    raw.href = base + '/raw';
    raw.setAttribute('download', 'message-' + m.number + '.eml');
    tools.appendChild(raw);
    head.appendChild(tools);

    const parts = [head];
    if (m.problem) parts.push(el('div', 'problem', m.problem));
    const attachments = m.parts.filter((p) => p.attachment && !p.container);
    if (attachments.length) {
      const box = el('div', 'attachments');
      const title = el('span', 'attachments-title', attachments.length +
        (attachments.length === 1 ? ' attachment' : ' attachments'));
      title.prepend(el('span', 'clip'));
      box.appendChild(title);
      for (const p of attachments) {
        const a = el('a', 'attachment');
        a.href = base + '/parts/' + p.number;
        a.setAttribute('download', p.name || 'part-' + p.number);
        a.appendChild(el('span', 'attachment-name', p.name || 'part ' + p.number));
        a.appendChild(el('span', 'attachment-meta', p.type + ', ' + formatSize(p.size)));
        box.appendChild(a);
      }
      parts.push(box);
    }
    parts.push(bodyBox);
    reader.replaceChildren(...parts);
    // An HTML-only message opens as HTML; one with a text part opens as text.
    const first = m.textFromHtml && htmlView ? htmlView : textView || htmlView || headersView;
    first.click();
  }

  // ---------------------------------------------------------------- start

  async function start() {
    try {
      await loadFiles();
    } catch (e) {
      $('status').textContent = 'The server cannot be reached: ' + e.message;
      return;
    }
    showSortMarks();
    loadLabels().catch(() => {});
    resetView();
    list.focus();
    setTimeout(poll, POLL_MS);
  }

  start();
})();
