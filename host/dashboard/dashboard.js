// Kalvune dashboard: chooses a user and a language, shows the user's indicators (the rows of
// GetUserZBHTML) with a bar chart of their numeric values, and the stored indicators (the rows of
// GetZBHTML). Everything comes from the host's JSON API; nothing is loaded from elsewhere.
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

async function request(path, options = {}) {
  const headers = Object.assign({ "Content-Type": "application/json" }, options.headers);
  if (state.token) headers.Authorization = "Bearer " + state.token;
  const response = await fetch(path, Object.assign({}, options, { headers }));
  if (response.status === 401) throw new Unauthorized();
  return response.json();
}

// Calls a method of the component and answers its value, with the failure that the method
// handled itself when it answered after one ({value, handled}); a failed call raises its
// description.
async function call(method, args) {
  const envelope = await request("/api/" + PROGID + "/" + method, {
    method: "POST",
    body: JSON.stringify({ args }),
  });
  if (!envelope.ok) throw new Error(envelope.error.description);
  return { value: envelope.value, handled: envelope.handled };
}

// The notice for answers that stand for a handled failure rather than data.
function handledNotice(answers) {
  return answers
    .filter(([, answer]) => answer.handled)
    .map(([method, answer]) => method + " answered after a failure it handled: " +
      answer.handled.description + " (" + answer.handled.number + ")")
    .join(" · ");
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

function formatNumber(value) {
  return value.toLocaleString("en-US", { maximumFractionDigits: 2 });
}

// A horizontal bar chart; bars grow from the zero line, to the left for negative values.
function drawChart(figure, values) {
  const width = 640, labelWidth = 170, valueWidth = 90, barHeight = 22, gap = 10, top = 22;
  const height = top + Math.max(values.length, 1) * (barHeight + gap) + 4;
  const chart = svg("svg", { viewBox: `0 0 ${width} ${height}`, role: "img" });
  if (values.length === 0) {
    chart.appendChild(svg("text", { class: "empty", x: width / 2, y: top + 14,
      "text-anchor": "middle" }, "No numeric values to chart"));
    figure.replaceChildren(chart);
    return;
  }
  const low = Math.min(0, ...values.map((v) => v.value));
  const high = Math.max(0, ...values.map((v) => v.value));
  const span = high - low || 1;
  const plotLeft = labelWidth, plotWidth = width - labelWidth - valueWidth;
  const x = (v) => plotLeft + ((v - low) / span) * plotWidth;

  for (let i = 0; i <= 4; i++) {
    const v = low + (span * i) / 4;
    chart.appendChild(svg("line", { class: "grid-line", x1: x(v), x2: x(v), y1: top - 4,
      y2: height - 2 }));
    chart.appendChild(svg("text", { class: "tick", x: x(v), y: top - 8, "text-anchor": "middle" },
      formatNumber(v)));
  }
  values.forEach((item, i) => {
    const y = top + i * (barHeight + gap);
    const start = x(Math.min(0, item.value)), end = x(Math.max(0, item.value));
    const name = item.name.length > 22 ? item.name.slice(0, 21) + "…" : item.name;
    chart.appendChild(svg("text", { class: "label", x: labelWidth - 10, y: y + barHeight / 2 + 4,
      "text-anchor": "end" }, name));
    const bar = svg("rect", { class: item.value < 0 ? "bar negative" : "bar", x: start, y,
      width: Math.max(end - start, 1), height: barHeight, rx: 3, "data-value": item.value });
    bar.appendChild(svg("title", {}, item.name + ": " + formatNumber(item.value)));
    chart.appendChild(bar);
    chart.appendChild(svg("text", { class: "value", x: plotLeft + plotWidth + 8,
      y: y + barHeight / 2 + 4 }, formatNumber(item.value)));
  });
  chart.appendChild(svg("line", { class: "axis", x1: x(0), x2: x(0), y1: top - 4, y2: height - 2 }));
  figure.replaceChildren(chart);
}

function showNotice(text) {
  $("notice").textContent = text;
  $("notice").hidden = !text;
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

async function refresh() {
  const user = chosenUser();
  if (!user) return;
  const language = $("language").value;
  rememberChoice(user, language);
  document.body.dataset.state = "loading";
  showNotice("");
  const dsn = propertyString(user, language);
  try {
    const [userAnswer, storedAnswer] = await Promise.all([
      call("GetUserZBHTML", [dsn, user.id]),
      call("GetZBHTML", [dsn]),
    ]);
    showNotice(handledNotice([["GetUserZBHTML", userAnswer], ["GetZBHTML", storedAnswer]]));
    const userHtml = userAnswer.value;
    const storedHtml = storedAnswer.value;
    const userRows = parseRows(userHtml);
    // The component answers a single empty row when the user may not see the stored indicators
    // or they could not be read.
    const storedRows = parseRows(storedHtml).filter(
      (row) => row.cells.length > 1 || row.cells[0].textContent !== "");
    fill($("user-rows"), userRows, "No indicator groups are assigned to " + user.name);
    fill($("stored-rows"), storedRows, "Not available to " + user.name);
    drawChart($("chart"), numericValues(userRows));
    $("user-count").textContent = userRows.length;
    $("stored-count").textContent = storedRows.filter((r) => r.cells.length > 1).length;
    $("user-sub").textContent = "Indicator groups of " + user.name + ", with their current values";
    $("updated").textContent = "Updated " + new Date().toLocaleTimeString();
    document.body.dataset.user = user.id;
    document.body.dataset.state = "ready";
    document.body.dataset.handled = userAnswer.handled || storedAnswer.handled ? "yes" : "no";
  } catch (failure) {
    if (failure instanceof Unauthorized) return askForToken();
    showNotice("The indicators could not be loaded: " + failure.message);
    document.body.dataset.state = "error";
  }
}

async function start() {
  takeTokenFromAddress();
  let demo;
  try {
    demo = await request("/api/demo/users");
  } catch (failure) {
    if (failure instanceof Unauthorized) return askForToken();
    showNotice("The host did not answer: " + failure.message);
    document.body.dataset.state = "error";
    return;
  }
  state.connectString = demo.connectString;
  state.users = demo.users;
  $("source").textContent = "Demo database · " + demo.connectString.replace(/^.*Data Source=/, "");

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
