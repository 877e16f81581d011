// The spectator board's page: keeps the range's lanes and results from the server's live feed
// (a snapshot, then numbered changes), draws a tile per lane and a ranking per event, and
// reconnects by itself, resuming after the last change it has.
"use strict";

const TEXTS = {
  en: {
    title: "Range — live results", live: "Live", connecting: "Connecting…", reconnecting: "Reconnecting…",
    noLanes: "No lanes yet", lane: "Lane", bib: "Bib", name: "Name", club: "Club", series: "Series",
    total: "Total", innerTens: "Inner tens", shots: "Shots", rank: "Rank", of: "of",
    linkLive: "live", linkConnecting: "connecting", linkReconnecting: "reconnecting {s} s",
    linkRefused: "refused", linkOffline: "offline", sighting: "sighting",
    lampRed: "red lamp: stop", lampGreen: "green lamp: fire",
  },
  ru: {
    title: "Стрельбище — результаты онлайн", live: "Онлайн", connecting: "Подключение…",
    reconnecting: "Переподключение…", noLanes: "Щитов пока нет", lane: "Щит", bib: "Номер",
    name: "Спортсмен", club: "Клуб", series: "Серии", total: "Сумма", innerTens: "Внутр. десятки",
    shots: "Выстрелы", rank: "Место", of: "из", linkLive: "на связи", linkConnecting: "подключение",
    linkReconnecting: "нет связи {s} с", linkRefused: "отказ", linkOffline: "нет связи", sighting: "пристрелка",
    lampRed: "красный: стоп", lampGreen: "зелёный: огонь",
  },
};
const LANG = /^ru\b/i.test(navigator.language || "") ? "ru" : "en";
const T = TEXTS[LANG];

const board = {
  run: null,     // the server run our numbers belong to
  seq: 0,        // the last change we have
  lanes: new Map(),
  results: { events: [] },
  faces: new Map(),
  socket: null,
  retries: 0,
};

const SVG = "http://www.w3.org/2000/svg";

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

function svg(tag, attrs) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  return e;
}

// ---- The face with its holes ----------------------------------------------------------------

const ARCHERY = ["#ffffff", "#1b1b1b", "#00b4e4", "#e5352c", "#f9e526"];

function drawFace(lane) {
  const face = board.faces.get(lane.face) || { kind: "sheet", width: 170, height: 170, caliber: 4.5, rings: [] };
  const rings = face.rings || [];
  // The tile shows the printed rings; a sheet without rings shows the whole sheet.
  const span = rings.length ? rings[0] * 1.04 : Math.max(face.width, face.height);
  const s = svg("svg", { class: "face", viewBox: `${-span / 2} ${-span / 2} ${span} ${span}`, role: "img" });
  s.appendChild(svg("rect", { class: "paper", x: -span / 2, y: -span / 2, width: span, height: span }));
  const line = span / 300;
  if (face.kind === "archery") {
    rings.forEach((d, i) => {
      const band = Math.floor((face.firstRing - 1 + i) / 2);
      s.appendChild(svg("circle", { r: d / 2, fill: ARCHERY[Math.min(band, 4)], stroke: "#1b1b1b", "stroke-width": line }));
    });
  } else if (rings.length) {
    if (face.black > 0) s.appendChild(svg("circle", { class: "black", r: face.black / 2 }));
    for (const d of rings) {
      if (d <= line * 4) {
        s.appendChild(svg("circle", { class: "dot", r: d / 2 }));  // a ten that is a dot
        continue;
      }
      const onBlack = d < face.black;
      s.appendChild(svg("circle", { class: onBlack ? "ring on-black" : "ring", r: d / 2, "stroke-width": line }));
    }
  }
  const caliber = face.caliber > 0 ? face.caliber : span / 40;
  const shots = Array.isArray(lane.shots) ? lane.shots : [];
  const last = lane.lastShot;
  shots.forEach((shot, i) => {
    if (shot.miss || typeof shot.x !== "number" || typeof shot.y !== "number") return;
    const isLast = last && i === shots.length - 1 && last.x === shot.x && last.y === shot.y;
    let cls = "hole";
    if (shot.sighting) cls += " sighting";
    if (isLast) cls += " last";
    s.appendChild(svg("circle", { class: cls, cx: shot.x, cy: -shot.y, r: caliber / 2, "stroke-width": caliber / 12 }));
  });
  return s;
}

// ---- Tiles ---------------------------------------------------------------------------------

function linkText(lane) {
  switch (lane.link) {
    case "live": return "";
    case "connecting": return T.linkConnecting;
    case "reconnecting": return T.linkReconnecting.replace("{s}", lane.awaySeconds ?? 0);
    case "refused": return T.linkRefused + (lane.reason ? `: ${lane.reason}` : "");
    case "offline": return T.linkOffline;
    default: return lane.link || "";
  }
}

function buildTile(lane) {
  const tile = el("article", "tile " + (lane.link || "offline"));
  tile.dataset.lane = lane.lane;
  const head = el("div", "head");
  head.append(el("span", "lane", lane.lane), el("span", "bib", lane.bib ? `#${lane.bib}` : ""));
  if (lane.mode === "sighting") head.append(el("span", "mode", T.sighting));
  if (lane.lamps === "red" || lane.lamps === "green") {
    const lamp = el("span", `lamp ${lane.lamps}`);
    lamp.title = T[lane.lamps === "red" ? "lampRed" : "lampGreen"];
    head.append(lamp);
  }
  head.append(el("span", "rank", lane.rank ? `${lane.rank}.` : ""));
  const who = el("div", "who");
  who.append(el("div", "name", lane.name || ""), el("div", "club", lane.club || ""));
  const state = linkText(lane);
  if (state) who.append(el("div", "state", state));
  const figures = el("div", "figures");
  const last = lane.lastShot;
  const lastText = last ? (last.miss ? "0" : last.score) : "–";
  const lastEl = el("div", "last" + (last && last.sighting ? " sighting" : ""), lastText);
  if (last && last.sighting) lastEl.title = T.sighting;
  const fired = lane.matchShots ? `${lane.fired ?? 0} ${T.of} ${lane.matchShots}` : `${lane.fired ?? 0}`;
  figures.append(lastEl, el("div", "total", lane.total ?? ""),
                 el("div", "small fired", fired),
                 el("div", "small tens", lane.innerTens ? `${lane.innerTens}×` : ""));
  tile.append(head, who, drawFace(lane), figures);
  tile.title = `${T.lane} ${lane.lane}` + (lane.name ? ` — ${lane.name}` : "");
  return tile;
}

function renderLane(number) {
  const grid = document.getElementById("lanes");
  const old = grid.querySelector(`[data-lane="${number}"]`);
  const lane = board.lanes.get(number);
  if (!lane) {
    if (old) old.remove();
  } else if (old) {
    old.replaceWith(buildTile(lane));
  } else {
    // In lane order: before the first tile with a higher number.
    const tile = buildTile(lane);
    const next = [...grid.children].find(t => Number(t.dataset.lane) > number);
    grid.insertBefore(tile, next || null);
  }
  document.getElementById("empty").hidden = board.lanes.size > 0;
}

function renderAllLanes() {
  const grid = document.getElementById("lanes");
  grid.replaceChildren(...[...board.lanes.keys()].sort((a, b) => a - b).map(n => buildTile(board.lanes.get(n))));
  document.getElementById("empty").hidden = board.lanes.size > 0;
}

// ---- Ranking -------------------------------------------------------------------------------

function renderResults() {
  const out = document.getElementById("results");
  const parts = [];
  for (const event of board.results.events || []) {
    const title = (LANG === "ru" ? event.nameRu : event.name) || event.name || event.event;
    const table = el("table");
    const head = el("tr");
    for (const [text, cls] of [[T.rank, "num"], [T.lane, "num"], [T.bib, ""], [T.name, ""], [T.club, "club"],
                               [T.series, "series"], [T.total, "num"], [T.innerTens, "num"], [T.shots, "num"]])
      head.append(el("th", cls, text));
    table.append(head);
    for (const e of event.entries || []) {
      const row = el("tr");
      row.append(el("td", "num", e.rank ?? ""), el("td", "num", e.lane ?? ""), el("td", "", e.bib ?? ""),
                 el("td", "", e.name ?? ""), el("td", "club", e.club ?? ""),
                 el("td", "series", (e.series || []).join("  ")), el("td", "num total", e.total ?? ""),
                 el("td", "num", e.innerTens ?? ""), el("td", "num", e.shots ?? ""));
      table.append(row);
    }
    parts.push(el("h2", "", title), table);
  }
  out.replaceChildren(...parts);
}

// ---- The live feed -------------------------------------------------------------------------

function showLink(state) {
  const link = document.getElementById("link");
  link.className = "link " + state;
  link.textContent = T[state];
  document.body.dataset.link = state;
}

function applySnapshot(m) {
  board.run = m.run;
  board.seq = m.seq;
  board.lanes = new Map((m.lanes || []).map(l => [l.lane, l]));
  board.results = m.results || { events: [] };
  renderAllLanes();
  renderResults();
}

function onMessage(event) {
  let m;
  try { m = JSON.parse(event.data); } catch { return; }
  if (m.type === "snapshot") {
    applySnapshot(m);
    showLink("live");
    return;
  }
  if (m.seq !== board.seq + 1) {
    // A change went missing: start again from a snapshot.
    board.run = null;
    board.socket.close();
    return;
  }
  board.seq = m.seq;
  if (m.type === "lane") {
    board.lanes.set(m.lane.lane, m.lane);
    renderLane(m.lane.lane);
  } else if (m.type === "remove") {
    board.lanes.delete(m.lane);
    renderLane(m.lane);
  } else if (m.type === "results") {
    board.results = m.results;
    renderResults();
  }
}

function connect() {
  const scheme = location.protocol === "https:" ? "wss" : "ws";
  const resume = board.run ? `?run=${encodeURIComponent(board.run)}&since=${board.seq}` : "";
  const socket = new WebSocket(`${scheme}://${location.host}/ws${resume}`);
  board.socket = socket;
  socket.onmessage = onMessage;
  socket.onopen = () => {
    board.retries = 0;
    // A resumed feed sends only what we missed (maybe nothing): we are live once it is open.
    if (board.run) showLink("live");
  };
  socket.onclose = () => {
    if (board.socket !== socket) return;
    showLink("reconnecting");
    // Quickly at first, then every few seconds, so that a restarted server is found soon.
    const delay = Math.min(5000, 300 * 2 ** Math.min(board.retries++, 5));
    setTimeout(connect, delay);
  };
}

async function loadFaces() {
  try {
    const answer = await fetch("/api/faces", { cache: "no-store" });
    const doc = await answer.json();
    for (const f of doc.faces || []) board.faces.set(f.tag, f);
  } catch {
    // The tiles then show plain sheets; the feed goes on.
  }
}

async function start() {
  document.documentElement.lang = LANG;
  document.title = T.title;
  document.getElementById("title").textContent = T.title;
  document.getElementById("empty").textContent = T.noLanes;
  showLink("connecting");
  await loadFaces();
  connect();
}

start();
