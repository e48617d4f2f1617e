// The station's dashboard: the programmers live (a snapshot, then the event stream), the
// production summary from the ledger, starting and aborting jobs. Texts come from the
// server's catalogue by id; data from the API is only ever set as text, never as markup.
'use strict';

(() => {
  const kTokenKey = 'qarvel.token';
  const kLanguageKey = 'qarvel.lang';
  const kSummaryEveryMs = 30000;
  const kReconnectMs = 2000;
  const kSvg = 'http://www.w3.org/2000/svg';

  const page = {
    language: 'zh',
    texts: {},
    station: null,
    programmers: new Map(),  // serial -> ProgrammerState
    jobs: [],
    summary: null,
    lastEventId: 0,
    eventCount: 0,           // events dispatched so far
    errors: new Map(),       // what failed -> its message, shown until it works again
  };

  const $ = (id) => document.getElementById(id);

  // ---- texts ----

  // %1 ... %9 filled in one pass: a value is never read again.
  function fill(text, values) {
    return text.replace(/%([1-9])/g, (mark, digit) => {
      const value = values[Number(digit) - 1];
      return value === undefined ? mark : String(value);
    });
  }
  function t(id, ...values) {
    const text = page.texts[id];
    return text === undefined ? id : fill(text, values);
  }

  function chosenLanguage() {
    const saved = localStorage.getItem(kLanguageKey);
    if (saved === 'zh' || saved === 'en') return saved;
    // As the program reads the locale: English when asked for, Chinese otherwise.
    const asked = (navigator.languages && navigator.languages[0]) || navigator.language || '';
    return asked.toLowerCase().startsWith('en') ? 'en' : 'zh';
  }

  async function loadTexts(language) {
    const body = await api('texts', `/api/v1/texts?lang=${language}`);
    if (!body || !body.texts) return;
    page.language = language;
    page.texts = body.texts;
    localStorage.setItem(kLanguageKey, language);
    document.documentElement.lang = language === 'zh' ? 'zh-CN' : 'en';
    for (const button of document.querySelectorAll('#languages button')) {
      button.setAttribute('aria-pressed', String(button.dataset.lang === language));
    }
    renderAll();
  }

  function renderTexts() {
    document.title = t('dashboard.title');
    for (const element of document.querySelectorAll('[data-text]')) {
      element.textContent = t(element.dataset.text);
    }
  }

  // ---- the API ----

  class ApiError extends Error {
    constructor(message, status, errorId) {
      super(message);
      this.status = status;
      this.errorId = errorId || '';
    }
  }

  function authorization(headers) {
    const token = sessionStorage.getItem(kTokenKey);
    if (token) headers.Authorization = `Bearer ${token}`;
    return headers;
  }

  // A call of the API; what failed is shown under its key until the same call works.
  async function api(key, path, options = {}) {
    const headers = authorization(Object.assign({}, options.headers));
    let response;
    try {
      response = await fetch(path, Object.assign({}, options, { headers, cache: 'no-store' }));
    } catch (e) {
      setError(key, t('dashboard.unreachable'));
      throw new ApiError(t('dashboard.unreachable'), 0, '');
    }
    const text = await response.text();
    let body = null;
    try {
      body = text ? JSON.parse(text) : null;
    } catch (e) {
      body = null;
    }
    if (!response.ok) {
      if (response.status === 401) showTokenBox(true);
      const message = body && typeof body.error === 'string'
        ? body.error
        : `${response.status} ${response.statusText}`.trim();
      setError(key, message);
      throw new ApiError(message, response.status, body && body.error_id);
    }
    setError(key, null);
    return body;
  }

  function setError(key, message) {
    if (message === null) page.errors.delete(key);
    else page.errors.set(key, message);
    renderErrors();
  }

  function renderErrors() {
    const box = $('messages');
    box.replaceChildren();
    for (const [key, message] of page.errors) {
      const line = document.createElement('p');
      line.dataset.key = key;
      line.textContent = t('dashboard.error', message);
      box.append(line);
    }
  }

  // Quietly: a failed background refresh says so in the messages, nothing more.
  const quietly = (promise) => promise.catch(() => {});

  // ---- the station and its token ----

  function showTokenBox(show) {
    $('token-box').hidden = !show;
    if (show) $('token').value = sessionStorage.getItem(kTokenKey) || '';
  }

  async function loadStation() {
    page.station = await api('station', '/api/v1/station');
    showTokenBox(Boolean(page.station && page.station.token_required));
    renderStation();
  }

  function renderStation() {
    const s = page.station;
    $('station').textContent = s ? t('dashboard.station_line', s.station, s.version, s.ledger) : '';
  }

  // ---- programmers ----

  async function loadProgrammers() {
    const eventsBefore = page.eventCount;
    const body = await api('programmers', '/api/v1/programmers');
    // An event that came meanwhile is newer than this snapshot: keep what it said.
    if (page.eventCount !== eventsBefore) return;
    page.programmers.clear();
    for (const p of (body && body.programmers) || []) page.programmers.set(p.serial, p);
    renderProgrammers();
    renderStartChoices();
  }

  function cell(row, text, className) {
    const td = document.createElement('td');
    if (className) td.className = className;
    td.textContent = text === undefined || text === null ? '' : String(text);
    row.append(td);
    return td;
  }

  function resultClass(result) {
    if (!result) return '';
    return result === 'ok' ? 'result-ok' : 'result-bad';
  }

  function stateText(state) {
    const id = `dashboard.state_${state}`;
    return page.texts[id] === undefined ? state : t(id);
  }

  function progressBar(percent) {
    const bar = document.createElement('div');
    bar.className = 'bar';
    const value = Math.max(0, Math.min(100, Number(percent) || 0));
    bar.dataset.percent = String(value);
    const fillPart = document.createElement('div');
    fillPart.className = 'fill';
    fillPart.style.width = `${value}%`;
    const label = document.createElement('span');
    label.className = 'label';
    label.textContent = `${value} %`;
    bar.append(fillPart, label);
    return bar;
  }

  function programmerRow(p) {
    const row = document.createElement('tr');
    row.dataset.serial = p.serial;
    row.dataset.state = p.state;
    cell(row, p.serial, 'code serial');
    cell(row, p.path, 'code path');
    cell(row, stateText(p.state), `state state-${p.state}`);
    cell(row, p.job, 'job');
    cell(row, '', 'progress').append(progressBar(p.percent));
    cell(row, p.chips, 'number chips');
    cell(row, p.succeeded, 'number succeeded');
    cell(row, p.last_result, `last-result ${resultClass(p.last_result)}`);
    cell(row, p.last_error, 'last-error');
    const actions = cell(row, '', 'actions');
    if (p.state === 'running' || p.state === 'stopping') {
      const abort = document.createElement('button');
      abort.type = 'button';
      abort.className = 'abort';
      abort.textContent = t('dashboard.abort');
      abort.disabled = p.state === 'stopping';
      abort.addEventListener('click', () => quietly(abortProgrammer(p.serial)));
      actions.append(abort);
    }
    return row;
  }

  function renderProgrammers() {
    const body = $('programmers').tBodies[0];
    body.replaceChildren(...[...page.programmers.values()].map(programmerRow));
    $('no-programmers').hidden = page.programmers.size > 0;
  }

  function updateProgrammer(p) {
    if (!p || typeof p.serial !== 'string') return;
    const known = page.programmers.has(p.serial);
    page.programmers.set(p.serial, Object.assign({}, page.programmers.get(p.serial), p));
    const row = programmerRow(page.programmers.get(p.serial));
    const old = [...$('programmers').tBodies[0].rows].find((r) => r.dataset.serial === p.serial);
    if (old) old.replaceWith(row);
    else renderProgrammers();
    if (!known) renderStartChoices();
    $('no-programmers').hidden = page.programmers.size > 0;
  }

  function updateProgress(serial, percent) {
    const p = page.programmers.get(serial);
    if (!p) return;
    p.percent = percent;
    const row = [...$('programmers').tBodies[0].rows].find((r) => r.dataset.serial === serial);
    if (row) row.querySelector('.progress').replaceChildren(progressBar(percent));
  }

  async function abortProgrammer(serial) {
    await api('abort', `/api/v1/programmers/${encodeURIComponent(serial)}/abort`, {
      method: 'POST',
    });
    $('start-outcome').textContent = t('dashboard.aborting', serial);
  }

  // ---- starting a job ----

  async function loadJobs() {
    const body = await api('jobs', '/api/v1/jobs');
    page.jobs = (body && body.jobs) || [];
    renderJobs();
  }

  function renderJobs() {
    const select = $('start-job');
    const chosen = select.value;
    select.replaceChildren();
    for (const job of page.jobs) {
      const option = document.createElement('option');
      option.value = job.name;
      option.textContent = job.problem ? job.name + t('dashboard.job_cannot_run', job.problem)
                                       : job.name;
      option.disabled = Boolean(job.problem);
      select.append(option);
    }
    if (page.jobs.some((job) => job.name === chosen && !job.problem)) select.value = chosen;
    else {
      const first = page.jobs.find((job) => !job.problem);
      if (first) select.value = first.name;
    }
    $('no-jobs').hidden = page.jobs.length > 0;
    $('start-button').disabled = !page.jobs.some((job) => !job.problem);
  }

  // One box per programmer still attached; the ticks survive a refresh.
  function renderStartChoices() {
    const holder = $('start-serials');
    const ticked = new Set(
      [...holder.querySelectorAll('input:checked')].map((input) => input.value));
    holder.replaceChildren();
    for (const p of page.programmers.values()) {
      if (p.state === 'gone') continue;
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.name = 'serial';
      box.value = p.serial;
      box.checked = ticked.has(p.serial);
      box.disabled = $('start-all').checked;
      label.append(box, document.createTextNode(` ${p.serial}`));
      holder.append(label);
    }
  }

  async function startJob(event) {
    event.preventDefault();
    const job = $('start-job').value;
    const request = { job };
    if ($('start-all').checked) {
      request.all = true;
    } else {
      request.programmers =
        [...$('start-serials').querySelectorAll('input:checked')].map((input) => input.value);
      if (request.programmers.length === 0) {
        $('start-outcome').textContent = t('dashboard.choose_programmer');
        return;
      }
    }
    $('start-outcome').textContent = '';
    const body = await api('start', '/api/v1/runs', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(request),
    });
    $('start-outcome').textContent = t('dashboard.started', ((body && body.started) || []).join(', '));
  }

  // ---- the production summary ----

  function percent(fraction) {
    return fraction === null || fraction === undefined ? '–' : `${(fraction * 100).toFixed(1)} %`;
  }

  async function loadSummary() {
    page.summary = await api('summary', '/api/v1/summary');
    renderSummary();
  }

  let summaryTimer = 0;
  function refreshSummarySoon() {
    clearTimeout(summaryTimer);
    summaryTimer = setTimeout(() => quietly(loadSummary()), 300);
  }

  function svg(name, attributes, text) {
    const element = document.createElementNS(kSvg, name);
    for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
    if (text !== undefined) element.textContent = text;
    return element;
  }

  // The first-pass yield over the final one, as two bars on one track.
  function yieldMeter(row) {
    const meter = svg('svg', { class: 'meter', width: 80, height: 10, viewBox: '0 0 80 10' });
    meter.append(svg('rect', { class: 'back', x: 0, y: 0, width: 80, height: 10 }));
    if (row.final_yield !== null && row.final_yield !== undefined) {
      meter.append(svg('rect', { class: 'final', x: 0, y: 0, width: 80 * row.final_yield, height: 10 }));
    }
    if (row.first_pass_yield !== null && row.first_pass_yield !== undefined) {
      meter.append(
        svg('rect', { class: 'first', x: 0, y: 3, width: 80 * row.first_pass_yield, height: 4 }));
    }
    return meter;
  }

  function renderYieldTable(table, rows) {
    table.replaceChildren();
    const head = table.createTHead().insertRow();
    const headings = [
      [table.dataset.keyText, ''], ['dashboard.col_operation', ''],
      ['dashboard.col_chips', 'number'], ['dashboard.col_first_pass', 'number'],
      ['dashboard.col_passed', 'number'], ['dashboard.col_attempts', 'number'],
      ['dashboard.col_unknown', 'number'], ['dashboard.col_refused', 'number'],
      ['dashboard.col_first_pass_yield', 'number'], ['dashboard.col_final_yield', 'number'],
      ['', ''],
    ];
    for (const [id, className] of headings) {
      const th = document.createElement('th');
      th.className = className;
      th.textContent = id ? t(id) : '';
      head.append(th);
    }
    const body = table.createTBody();
    for (const row of rows) {
      const tr = body.insertRow();
      tr.dataset.key = row.key;
      tr.dataset.operation = row.operation;
      cell(tr, row.key === '' ? '–' : row.key, 'key');  // records without a lot, a job
      cell(tr, row.operation, 'operation');
      cell(tr, row.chips, 'number chips');
      cell(tr, row.first_pass, 'number first-pass');
      cell(tr, row.passed, 'number passed');
      cell(tr, row.attempts, 'number attempts');
      cell(tr, row.unknown, 'number unknown');
      cell(tr, row.refused, 'number refused');
      cell(tr, percent(row.first_pass_yield), 'number first-pass-yield');
      cell(tr, percent(row.final_yield), 'number final-yield');
      cell(tr, '', 'meter').append(yieldMeter(row));
    }
    if (rows.length === 0) {
      const tr = body.insertRow();
      const td = cell(tr, t('dashboard.no_chips'), 'empty');
      td.colSpan = headings.length;
    }
  }

  function renderCodesLeft(rows) {
    const body = $('codes-left').tBodies[0];
    body.replaceChildren();
    for (const row of rows) {
      const tr = body.insertRow();
      tr.dataset.job = row.job;
      cell(tr, row.job, 'job');
      cell(tr, row.step, 'code step');
      cell(tr, row.count, 'number count');
      cell(tr, row.next_start, 'code next-start');
      cell(tr, row.ranges_left, 'number ranges-left');
      cell(tr, row.codes_left, 'number codes-left');
    }
    $('no-rolling-jobs').hidden = rows.length > 0;
  }

  const two = (n) => String(n).padStart(2, '0');
  function localTime(iso, withDate) {
    const when = new Date(iso);
    if (Number.isNaN(when.getTime())) return iso || '';
    const time = `${two(when.getHours())}:${two(when.getMinutes())}`;
    if (!withDate) return time;
    return `${when.getFullYear()}-${two(when.getMonth() + 1)}-${two(when.getDate())} ${time}:` +
           two(when.getSeconds());
  }

  function renderFailures(rows) {
    const body = $('failures').tBodies[0];
    body.replaceChildren();
    for (const row of rows) {
      const tr = body.insertRow();
      cell(tr, localTime(row.time, true), 'time');
      cell(tr, row.serial, 'code serial');
      cell(tr, row.job, 'job');
      cell(tr, row.result, 'result result-bad');
      cell(tr, row.error, 'error');
    }
    $('no-failures').hidden = rows.length > 0;
  }

  // Started attempts and passed ones per bucket, as bars over a time axis.
  function renderThroughput(buckets) {
    const chart = $('throughput');
    chart.replaceChildren();
    const width = 640, height = 220, left = 36, right = 8, top = 22, bottom = 24;
    const plotWidth = width - left - right, plotHeight = height - top - bottom;
    const most = Math.max(1, ...buckets.map((b) => Number(b.attempts) || 0));
    const scale = (n) => plotHeight * (Number(n) || 0) / most;
    for (const value of [0, Math.round(most / 2), most]) {
      const y = top + plotHeight - scale(value);
      chart.append(svg('line', { class: 'axis', x1: left, x2: width - right, y1: y, y2: y }));
      chart.append(svg('text', { x: left - 4, y: y + 4, 'text-anchor': 'end' }, String(value)));
    }
    const step = buckets.length ? plotWidth / buckets.length : plotWidth;
    const labelEvery = Math.max(1, Math.ceil(buckets.length / 8));
    buckets.forEach((bucket, i) => {
      const x = left + i * step;
      const barWidth = Math.max(1, step - 2);
      chart.append(svg('rect', {
        class: 'chips', x: x + 1, y: top + plotHeight - scale(bucket.attempts),
        width: barWidth, height: scale(bucket.attempts), 'data-start': bucket.start,
      }));
      chart.append(svg('rect', {
        class: 'passed', x: x + 1 + barWidth / 4, y: top + plotHeight - scale(bucket.passed),
        width: barWidth / 2, height: scale(bucket.passed),
      }));
      if (i % labelEvery === 0) {
        chart.append(svg('text', { x: x + 1, y: height - 6 }, localTime(bucket.start, false)));
      }
    });
    chart.append(svg('rect', { class: 'chips', x: left, y: 4, width: 10, height: 10 }));
    chart.append(svg('text', { x: left + 14, y: 13 }, t('dashboard.legend_attempts')));
    chart.append(svg('rect', { class: 'passed', x: left + 90, y: 4, width: 10, height: 10 }));
    chart.append(svg('text', { x: left + 104, y: 13 }, t('dashboard.legend_passed')));
    chart.setAttribute('aria-label', t('dashboard.throughput'));
  }

  function renderSummary() {
    const s = page.summary;
    if (!s) return;
    const perHour = Number(s.chips_per_hour) || 0;
    $('chips-per-hour').textContent = Number.isInteger(perHour) ? String(perHour) : perHour.toFixed(1);
    const hours = Math.round(((s.throughput || []).length * 10) / 60);
    $('summary-hours').textContent = hours ? t('dashboard.last_hours', hours) : '';
    const yields = s.yield || {};
    for (const key of ['job', 'lot', 'station', 'serial']) {
      renderYieldTable($(`yield-${key}`), yields[key] || []);
    }
    renderCodesLeft(s.codes_left || []);
    renderFailures(s.failures || []);
    renderThroughput(s.throughput || []);
    $('updated').textContent = t('dashboard.updated', localTime(new Date().toISOString(), true));
  }

  function renderAll() {
    renderTexts();
    renderErrors();
    renderStation();
    renderProgrammers();
    renderJobs();
    renderStartChoices();
    renderSummary();
    setLive(page.live);
  }

  // ---- the event stream ----

  // Read with fetch rather than EventSource, which cannot send the Authorization header.
  function setLive(on) {
    page.live = on;
    const live = $('live');
    live.classList.toggle('on', Boolean(on));
    live.textContent = on ? t('dashboard.live') : t('dashboard.reconnecting');
  }

  function dispatch(type, data) {
    let value;
    try {
      value = JSON.parse(data);
    } catch (e) {
      return;
    }
    ++page.eventCount;
    if (type === 'state') updateProgrammer(value);
    else if (type === 'progress') updateProgress(value.serial, value.percent);
    else if (type === 'record' || type === 'amended') refreshSummarySoon();
  }

  async function readEvents() {
    const headers = authorization({ Accept: 'text/event-stream' });
    if (page.lastEventId) headers['Last-Event-ID'] = String(page.lastEventId);
    const response = await fetch('/api/v1/events', { headers, cache: 'no-store' });
    if (!response.ok || !response.body) throw new Error(String(response.status));
    setLive(true);
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let buffer = '';
    let type = '', data = [], id = null;
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      buffer += decoder.decode(value, { stream: true });
      let end;
      while ((end = buffer.indexOf('\n')) >= 0) {
        let line = buffer.slice(0, end);
        buffer = buffer.slice(end + 1);
        if (line.endsWith('\r')) line = line.slice(0, -1);
        if (line === '') {
          if (id !== null && /^\d+$/.test(id)) page.lastEventId = Number(id);
          if (data.length) dispatch(type || 'message', data.join('\n'));
          type = '';
          data = [];
          id = null;
          continue;
        }
        if (line.startsWith(':')) continue;  // a keep-alive
        const colon = line.indexOf(':');
        const field = colon < 0 ? line : line.slice(0, colon);
        let rest = colon < 0 ? '' : line.slice(colon + 1);
        if (rest.startsWith(' ')) rest = rest.slice(1);
        if (field === 'event') type = rest;
        else if (field === 'data') data.push(rest);
        else if (field === 'id') id = rest;
      }
    }
  }

  async function followEvents() {
    for (;;) {
      try {
        await readEvents();
      } catch (e) {
        // Shown as the live mark; the stream is tried again below.
      }
      setLive(false);
      await new Promise((resolve) => setTimeout(resolve, kReconnectMs));
      // What the stream may have missed (a restarted server numbers its events anew).
      await quietly(loadProgrammers());
    }
  }

  // ---- start ----

  async function reloadData() {
    await Promise.all([
      quietly(loadStation()), quietly(loadProgrammers()), quietly(loadJobs()),
      quietly(loadSummary()),
    ]);
  }

  async function main() {
    for (const button of document.querySelectorAll('#languages button')) {
      button.addEventListener('click', () => quietly(loadTexts(button.dataset.lang)));
    }
    $('token-form').addEventListener('submit', (event) => {
      event.preventDefault();
      const token = $('token').value.trim();
      if (token) sessionStorage.setItem(kTokenKey, token);
      else sessionStorage.removeItem(kTokenKey);
      quietly(reloadData());
    });
    $('start-all').addEventListener('change', renderStartChoices);
    $('start-form').addEventListener('submit', (event) => quietly(startJob(event)));
    setLive(false);
    await quietly(loadTexts(chosenLanguage()));
    await reloadData();
    // Also the snapshots the stream keeps current: a restarted server numbers its events
    // anew, and this bounds how long the page can miss that.
    setInterval(() => quietly(Promise.all([loadSummary(), loadJobs(), loadProgrammers()])),
                kSummaryEveryMs);
    followEvents();
  }

  main();
})();
