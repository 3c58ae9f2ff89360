// Kalvune dashboard: chooses a user and a language, shows the user's indicators (the rows of
// GetUserZBHTML) with a bar chart of their numeric values, and the stored indicators (the rows of
// GetZBHTML). Everything comes from the host's JSON API; nothing is loaded from elsewhere.
//
// Numbers are written by the convention of the chosen language (Intl.NumberFormat). A call whose
// method handled a failure (the envelope's "handled" member) is shown as a failure of its card,
// not as data. The body's data-state is "loading", "ready", "error" or "token".
"use strict";

const PROGID = "Kalvune.CUserZBInfo";
const SVG = "http://www.w3.org/2000/svg";

const state = {
  token: sessionStorage.getItem("kalvune.token") || "",
  connectString: "",
  users: [],
};

const $ = (id) => document.getElementById(id);

// A token handed over in the address (#token=...) is kept for the session and taken out of the
// address bar, so that it does not linger in the history.
function takeTokenFromAddress() {
  const match = /(?:^#|&)token=([^&]*)/.exec(location.hash);
  if (!match) return;
  state.token = decodeURIComponent(match[1]);
  sessionStorage.setItem("kalvune.token", state.token);
  history.replaceState(null, "", location.pathname + location.search);
}

class Unauthorized extends Error {}

// A failure that the method handled itself: the call answered, but its value is not the data.
class HandledFailure extends Error {
  constructor(method, handled) {
    super(handled.description || "error " + handled.number);
    this.method = method;
    this.number = handled.number;
    this.source = handled.source;
  }
}

async function request(path, options = {}) {
  const headers = Object.assign({ "Content-Type": "application/json" }, options.headers);
  if (state.token) headers.Authorization = "Bearer " + state.token;
  const response = await fetch(path, Object.assign({}, options, { headers }));
  if (response.status === 401) throw new Unauthorized();
  let body;
  try {
    body = await response.json();
  } catch (_) {
    throw new Error("the host answered HTTP " + response.status + " without JSON");
  }
  if (!response.ok) {
    const description = body && body.error ? body.error.description + " " : "";
    throw new Error(description + "(HTTP " + response.status + ")");
  }
  return body;
}

// Calls a method of the component and answers its value; a failed call raises its description,
// a call whose method handled a failure raises a HandledFailure.
async function call(method, args) {
  const envelope = await request("/api/" + PROGID + "/" + method, {
    method: "POST",
    body: JSON.stringify({ args }),
  });
  if (!envelope.ok) throw new Error(envelope.error.description);
  if (envelope.handled) throw new HandledFailure(method, envelope.handled);
  return envelope.value;
}

// A property value, braced when it holds the separator.
function property(key, value) {
  const text = String(value);
  return key + "=" + (text.includes(";") ? "{" + text + "}" : text);
}

function propertyString(user, language) {
  return [
    property("ConnectString", state.connectString),
    property("DBMS Name", "SQLite"),
    property("DBMS Version", "3"),
    property("UserID", user.id),
    property("UserName", user.name),
    property("Language", language),
  ].join(";");
}

// Rows of an HTML fragment, made inert and reduced to table rows and cells with their
// presentational attributes before they reach the page.
const ALLOWED_ATTRIBUTES = new Set(["class", "title", "width", "fid", "fdescription", "fstyle"]);
function parseRows(html) {
  const template = document.createElement("template");
  template.innerHTML = "<table><tbody>" + html + "</tbody></table>";
  const body = template.content.querySelector("tbody");
  const rows = [];
  for (const row of body ? Array.from(body.rows) : []) {
    const clean = document.createElement("tr");
    for (const attribute of Array.from(row.attributes)) {
      if (ALLOWED_ATTRIBUTES.has(attribute.name)) clean.setAttribute(attribute.name, attribute.value);
    }
    for (const cell of Array.from(row.cells)) {
      const td = document.createElement("td");
      td.textContent = cell.textContent.replace(/\u00a0/g, " ").trim();
      if (row.cells.length === 1) td.colSpan = 2;
      clean.appendChild(td);
    }
    rows.push(clean);
  }
  return rows;
}

function fill(tbody, rows, emptyText) {
  tbody.replaceChildren(...rows);
  if (rows.length === 0) {
    const tr = document.createElement("tr");
    tr.className = "empty";
    const td = document.createElement("td");
    td.colSpan = 2;
    td.textContent = emptyText;
    tr.appendChild(td);
    tbody.appendChild(tr);
  }
}

const NUMBER = /^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/;

// The numeric values of the user's rows: [{name, value}], rows without a number left out.
function numericValues(rows) {
  const values = [];
  for (const row of rows) {
    if (row.cells.length < 2) continue;
    const text = row.cells[1].textContent.replace(/,/g, "");
    if (NUMBER.test(text)) values.push({ name: row.cells[0].textContent, value: Number(text) });
  }
  return values;
}

function svg(name, attributes, text) {
  const element = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
  if (text !== undefined) element.textContent = text;
  return element;
}

// The locale whose conventions the chosen language follows.
const LOCALES = { CHS: "zh-CN", CHT: "zh-TW", ENG: "en-US" };
function locale() {
  return LOCALES[$("language").value] || navigator.language || "en-US";
}

function formatNumber(value) {
  return new Intl.NumberFormat(locale(), { maximumFractionDigits: 6 }).format(value);
}

function formatCompact(value) {
  return new Intl.NumberFormat(locale(), { notation: "compact", maximumFractionDigits: 1 })
    .format(value);
}

// Writes the numeric value cells of the rows by the language's convention; the number as the
// component wrote it stays in data-value.
function groupNumbers(rows) {
  for (const row of rows) {
    if (row.cells.length < 2) continue;
    const cell = row.cells[1];
    const text = cell.textContent.replace(/,/g, "");
    if (!NUMBER.test(text)) continue;
    cell.dataset.value = text;
    cell.textContent = formatNumber(Number(text));
  }
  return rows;
}

// The scale of a value: the least of 1, 2 and 5 times a power of ten that holds its magnitude.
function niceScale(value) {
  const magnitude = Math.abs(value);
  if (magnitude === 0) return 1;
  const power = Math.pow(10, Math.floor(Math.log10(magnitude)));
  for (const step of [1, 2, 5, 10]) {
    if (magnitude <= step * power * (1 + 1e-12)) return step * power;
  }
  return 10 * power;
}

// A horizontal bar chart in which each bar has a scale of its own: its track stands for the
// value's nice scale (written at the track's end), so a percentage of 33.6 and an amount of
// 420,000 both fill a readable part of their tracks. Negative values are drawn in red. Each bar
// can be reached with the keyboard and reads out its name and value.
function drawChart(figure, values) {
  const width = 640, labelWidth = 170, valueWidth = 150, barHeight = 22, gap = 12, top = 8;
  const height = top + Math.max(values.length, 1) * (barHeight + gap);
  const chart = svg("svg", { viewBox: `0 0 ${width} ${height}`, role: "list" });
  if (values.length === 0) {
    chart.setAttribute("role", "img");
    chart.appendChild(svg("text", { class: "empty", x: width / 2, y: top + 14,
      "text-anchor": "middle" }, "No numeric values to chart"));
    figure.replaceChildren(chart);
    return;
  }
  const plotLeft = labelWidth, plotWidth = width - labelWidth - valueWidth;
  values.forEach((item, i) => {
    const y = top + i * (barHeight + gap);
    const scale = niceScale(item.value);
    const spoken = item.name + ": " + formatNumber(item.value) + " (scale " +
      formatNumber(scale) + ")";
    const row = svg("g", { class: "bar-row", role: "listitem", tabindex: 0,
      "aria-label": spoken });
    const name = item.name.length > 22 ? item.name.slice(0, 21) + "…" : item.name;
    row.appendChild(svg("text", { class: "label", x: labelWidth - 10, y: y + barHeight / 2 + 4,
      "text-anchor": "end" }, name));
    row.appendChild(svg("rect", { class: "track", x: plotLeft, y, width: plotWidth,
      height: barHeight, rx: 3 }));
    const bar = svg("rect", { class: item.value < 0 ? "bar negative" : "bar", x: plotLeft, y,
      width: Math.max((Math.abs(item.value) / scale) * plotWidth, 1), height: barHeight, rx: 3,
      "data-value": item.value, "data-scale": scale });
    bar.appendChild(svg("title", {}, spoken));
    row.appendChild(bar);
    row.appendChild(svg("text", { class: "value", x: plotLeft + plotWidth + 8,
      y: y + barHeight / 2 + 4 }, formatNumber(item.value)));
    row.appendChild(svg("text", { class: "scale", x: width - 2, y: y + barHeight / 2 + 4,
      "text-anchor": "end" }, "/ " + formatCompact(item.value < 0 ? -scale : scale)));
    chart.appendChild(row);
  });
  figure.replaceChildren(chart);
}

// The page-wide error, with a way to try again; empty text takes it away.
function showNotice(text) {
  $("notice-text").textContent = text;
  $("notice").hidden = !text;
}

// A card's own failure (a handled failure of its method), shown in place of its data.
function showCardFailure(card, failure) {
  const box = card.querySelector(".card-failure");
  if (!failure) {
    box.hidden = true;
    card.classList.remove("failed");
    return;
  }
  box.querySelector(".failure-text").textContent = failure.message;
  box.querySelector(".failure-detail").textContent =
    failure.method + " handled error " + failure.number +
    (failure.source ? " (" + failure.source + ")" : "");
  box.hidden = false;
  card.classList.add("failed");
}

function setLoading(loading) {
  if (loading) document.body.dataset.state = "loading";
  for (const card of document.querySelectorAll(".card")) card.setAttribute("aria-busy", loading);
  $("loading").hidden = !loading;
}

function askForToken() {
  document.body.dataset.state = "token";
  $("content").hidden = true;
  $("token-form").hidden = false;
  $("token").focus();
}

function chosenUser() {
  return state.users.find((user) => String(user.id) === $("user").value);
}

// Keeps the choice in the address, so that a view can be bookmarked and shared.
function rememberChoice(user, language) {
  const params = new URLSearchParams({ user: user.id, lang: language });
  history.replaceState(null, "", location.pathname + "?" + params);
}

// Settles a call into {value} or {failure}; a handled failure is the card's, anything else the
// page's.
async function settle(promise) {
  try {
    return { value: await promise };
  } catch (failure) {
    if (failure instanceof HandledFailure) return { failure };
    throw failure;
  }
}

async function refresh() {
  const user = chosenUser();
  if (!user) return;
  const language = $("language").value;
  rememberChoice(user, language);
  document.documentElement.lang = locale();  // the CJK font's glyphs for the language
  setLoading(true);
  showNotice("");
  const dsn = propertyString(user, language);
  try {
    const [userAnswer, storedAnswer] = await Promise.all([
      settle(call("GetUserZBHTML", [dsn, user.id])),
      settle(call("GetZBHTML", [dsn])),
    ]);
    const userRows = userAnswer.failure ? [] : parseRows(userAnswer.value);
    // The component answers a single empty row when the user may not see the stored indicators
    // or they could not be read.
    const storedRows = storedAnswer.failure ? [] : parseRows(storedAnswer.value).filter(
      (row) => row.cells.length > 1 || row.cells[0].textContent !== "");
    const chartValues = numericValues(userRows);
    fill($("user-rows"), groupNumbers(userRows),
      userAnswer.failure ? "—" : "No indicator groups are assigned to " + user.name);
    fill($("stored-rows"), groupNumbers(storedRows),
      storedAnswer.failure ? "—" : "Not available to " + user.name);
    drawChart($("chart"), chartValues);
    showCardFailure($("user-card"), userAnswer.failure);
    showCardFailure($("stored-card"), storedAnswer.failure);
    $("user-count").textContent = userAnswer.failure ? "!" : formatNumber(userRows.length);
    $("stored-count").textContent = storedAnswer.failure ? "!"
      : formatNumber(storedRows.filter((r) => r.cells.length > 1).length);
    $("user-sub").textContent = "Indicator groups of " + user.name + ", with their current values";
    $("updated").textContent = "Updated " + new Date().toLocaleTimeString(locale());
    document.body.dataset.user = user.id;
    document.body.dataset.state = "ready";
  } catch (failure) {
    if (failure instanceof Unauthorized) return askForToken();
    showNotice("The indicators could not be loaded: " + failure.message);
    document.body.dataset.state = "error";
  } finally {
    setLoading(false);
  }
}

// The tenant of the token and the data sources it may open, beside the demo database; a host
// that does not say leaves the line as it is.
async function showTenant() {
  try {
    const tenant = await request("/api/tenant");
    const names = tenant.dataSources.length ? tenant.dataSources.join(", ") : "none";
    $("tenant").textContent = "Tenant " + tenant.tenant + " · data sources: " + names;
    $("tenant").hidden = false;
  } catch (failure) {
    $("tenant").hidden = true;
  }
}

async function start() {
  takeTokenFromAddress();
  let demo;
  try {
    demo = await request("/api/demo/users");
  } catch (failure) {
    if (failure instanceof Unauthorized) return askForToken();
    setLoading(false);
    showNotice("The host did not answer: " + failure.message);
    document.body.dataset.state = "error";
    return;
  }
  state.connectString = demo.connectString;
  state.users = demo.users;
  $("source").textContent = "Demo database · " + demo.connectString.replace(/^.*Data Source=/, "");
  showTenant();

  const params = new URLSearchParams(location.search);
  const select = $("user");
  select.replaceChildren(...state.users.map((user) => {
    const option = document.createElement("option");
    option.value = user.id;
    option.textContent = user.name + " (#" + user.id + ")";
    return option;
  }));
  if (params.has("user") && state.users.some((u) => String(u.id) === params.get("user"))) {
    select.value = params.get("user");
  }
  const lang = (params.get("lang") || "").toUpperCase();
  if (Array.from($("language").options).some((o) => o.value === lang)) $("language").value = lang;
  select.disabled = state.users.length === 0;
  await refresh();
}

document.addEventListener("DOMContentLoaded", () => {
  $("user").addEventListener("change", refresh);
  $("language").addEventListener("change", refresh);
  $("refresh").addEventListener("click", refresh);
  $("retry").addEventListener("click", () => (state.users.length ? refresh() : start()));
  $("token-form").addEventListener("submit", (event) => {
    event.preventDefault();
    state.token = $("token").value;
    sessionStorage.setItem("kalvune.token", state.token);
    $("token-form").hidden = true;
    $("content").hidden = false;
    start();
  });
  start();
});
