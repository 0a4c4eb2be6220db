// The line page: reads /api/line every few seconds and redraws; nothing here writes.
'use strict';

const REFRESH_MS = 3000;
const token = new URLSearchParams(location.search).get('token');

function api(path) {
  const headers = token ? { Authorization: 'Bearer ' + token } : {};
  return fetch(path, { headers, cache: 'no-store' }).then(async (res) => {
    const body = await res.json().catch(() => ({ error: res.statusText }));
    if (!res.ok) throw new Error(body.error || res.statusText);
    return body;
  });
}

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === 'class') e.className = v;
    else if (k.startsWith('data-')) e.setAttribute(k, v);
    else e[k] = v;
  }
  for (const c of children) e.append(c instanceof Node ? c : document.createTextNode(String(c)));
  return e;
}

const yieldText = (y) => (y === null || y === undefined ? '–' : y.toFixed(1) + ' %');
const timeText = (iso) => (iso ? new Date(iso).toLocaleTimeString() : '–');

function cell(cls, text, field) {
  return el('td', { class: cls, 'data-field': field }, text);
}

function drawStations(line) {
  const box = document.getElementById('stations');
  const cards = line.stations.map((st) => {
    const rows = st.sockets.map((so) => {
      const failing = so.failing;
      const last = so.last.result ? so.last.result_text : '–';
      return el('tr', { class: failing ? 'failing' : '', 'data-station': st.station, 'data-channel': so.channel },
        cell('', 'socket ' + so.channel, 'channel'),
        cell('num ok', so.ok, 'ok'),
        cell('num ng', so.ng, 'ng'),
        cell('num', yieldText(so.yield), 'yield'),
        cell('', timeText(so.last.time), 'last-time'),
        cell(so.last.result === 'ok' ? 'ok-text' : 'ng-text', last, 'last-result'),
        cell('num alarm', failing ? so.ng_run + ' NG in a row' : (so.ng_run ? so.ng_run + ' NG' : ''), 'ng-run'));
    });
    const head = el('tr', {}, ...[['socket', ''], ['OK', 'num'], ['NG', 'num'], ['yield', 'num'], ['last chip', ''],
      ['result', ''], ['', '']].map(([t, cls]) => el('th', { class: cls }, t)));
    return el('div', { class: 'station', 'data-station': st.station },
      el('h2', {}, st.station,
        el('span', { class: 'figures', 'data-station-figures': st.station },
          `OK ${st.ok} · NG ${st.ng} · yield ${yieldText(st.yield)}`)),
      el('table', {}, el('thead', {}, head), el('tbody', {}, ...rows)));
  });
  if (!cards.length) cards.push(el('div', { class: 'station' }, 'No chip made today yet.'));
  box.replaceChildren(...cards);
}

const SVG = 'http://www.w3.org/2000/svg';
function svg(tag, attrs, text) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

function drawHours(hours) {
  const chart = document.getElementById('hours');
  const left = 40, top = 16, width = 670, height = 180, step = width / 24;
  const parts = [];
  for (const y of [0, 25, 50, 75, 100]) {
    const at = top + height - (height * y) / 100;
    parts.push(svg('line', { class: 'grid', x1: left, x2: left + width, y1: at, y2: at }));
    parts.push(svg('text', { x: left - 6, y: at + 4, 'text-anchor': 'end' }, y + '%'));
  }
  for (const h of hours) {
    const x = left + h.hour * step;
    if (h.yield !== null) {
      const barHeight = (height * h.yield) / 100;
      const bar = svg('rect', { class: h.yield < 90 ? 'bar low' : 'bar', x: x + 3, y: top + height - barHeight,
        width: step - 6, height: barHeight, 'data-hour': h.hour, 'data-yield': h.yield });
      bar.append(svg('title', {}, `${h.hour}:00 – OK ${h.ok}, NG ${h.ng}, yield ${yieldText(h.yield)}`));
      parts.push(bar);
      parts.push(svg('text', { class: 'value', x: x + step / 2, y: top + height - barHeight - 3, 'text-anchor': 'middle' },
        Math.round(h.yield)));
    }
    parts.push(svg('text', { x: x + step / 2, y: top + height + 16, 'text-anchor': 'middle' }, h.hour));
  }
  parts.push(svg('line', { class: 'axis', x1: left, x2: left + width, y1: top + height, y2: top + height }));
  chart.replaceChildren(...parts);
}

function drawCodes(codes) {
  const body = document.querySelector('#codes tbody');
  const rows = codes.map((c) => el('tr', { 'data-code': c.result_code === null ? '' : c.result_code },
    cell('num', c.result_code === null ? '–' : c.result_code, 'code'),
    cell('', c.text, 'text'),
    cell('num ng', c.count, 'count')));
  if (!rows.length) rows.push(el('tr', {}, el('td', { colSpan: 3 }, 'No NG chip today.')));
  body.replaceChildren(...rows);
}

let shown = 0;
async function refresh() {
  const status = document.getElementById('status');
  try {
    const line = await api('/api/line');
    document.getElementById('day').textContent = line.day;
    document.getElementById('total').textContent =
      `OK ${line.total.ok} · NG ${line.total.ng} · yield ${yieldText(line.total.yield)}`;
    drawStations(line);
    drawHours(line.hours);
    drawCodes(line.ng_codes);
    shown += 1;
    document.body.dataset.updates = shown;
    status.className = 'status';
    status.textContent = 'updated ' + new Date().toLocaleTimeString();
  } catch (e) {
    status.className = 'status error';
    status.textContent = 'not updated: ' + e.message;
  }
}

async function search(event) {
  event.preventDefault();
  const q = document.getElementById('search').value.trim();
  const status = document.getElementById('search-status');
  const table = document.getElementById('found');
  if (!q) return;
  try {
    const found = await api('/api/search?q=' + encodeURIComponent(q));
    const rows = found.records.map((r) => el('tr', { 'data-arrival': r.arrival },
      cell('', new Date(r.time).toLocaleString(), 'time'), cell('', r.station, 'station'),
      cell('num', r.channel, 'channel'), cell('', r.command, 'command'), cell('', r.chip, 'chip'),
      cell('num', r.serial_number ?? '', 'serial'), cell('', r.chip_uid ?? '', 'chip-id'),
      cell(r.result === 'ok' ? 'ok-text' : 'ng-text', r.result, 'result'), cell('', r.result_text, 'text'),
      cell('', r.lot ?? '', 'lot'), cell('', r.operator ?? '', 'operator')));
    document.querySelector('#found tbody').replaceChildren(...rows);
    table.hidden = rows.length === 0;
    status.className = 'status';
    status.textContent = `${rows.length} record${rows.length === 1 ? '' : 's'} of ${found.by === 'serial' ? 'serial number' : 'chip ID'} ${found.value}`;
  } catch (e) {
    table.hidden = true;
    status.className = 'status error';
    status.textContent = e.message;
  }
}

document.getElementById('search-form').addEventListener('submit', search);
refresh();
setInterval(refresh, REFRESH_MS);
