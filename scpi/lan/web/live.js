// SPDX-License-Identifier: GPL-3.0-or-later
// The live page: each channel's last reading from the server's event stream,
// a trend of the last minutes drawn in a canvas, and the controls, which
// send the token with each request.
"use strict";

const TREND_MS = 5 * 60 * 1000;   // what the trend shows
const MAX_POINTS = 2000;          // per channel, whatever the poll rate
const trends = new Map();         // channel name -> [{t, v, i}]
let last = null;

function el(tag, attrs, text) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

function fixed(x) { return typeof x === "number" ? x.toFixed(2) : "—"; }

function render(state) {
  last = state;
  const root = document.getElementById("channels");
  const select = document.getElementById("channel");
  if (select.options.length !== state.channels.length) {
    select.replaceChildren();
    state.channels.forEach((c, k) => select.appendChild(el("option", { value: String(k + 1) }, c.name + " (address " + c.address + ")")));
  }
  root.replaceChildren();
  for (const c of state.channels) {
    const box = el("article", { class: "channel", id: "ch-" + c.name });
    box.appendChild(el("h2", {}, c.name + " · address " + c.address));
    const r = c.reading;
    const table = el("table", { class: "reading" });
    const row = (k, v, id) => {
      const tr = el("tr");
      tr.appendChild(el("th", {}, k));
      tr.appendChild(el("td", { id: c.name + "-" + id }, v));
      table.appendChild(tr);
    };
    row("Output voltage", r ? fixed(r.vout) + " V" : "no reading yet", "vout");
    row("Output current", r ? fixed(r.iout) + " A" : "—", "iout");
    row("Input voltage", r ? fixed(r.vin) + " V" : "—", "vin");
    row("Voltage setpoint", r ? fixed(r.cv) + " V" : "—", "cv");
    row("Current setpoint", r ? fixed(r.cc) + " A" : "—", "cc");
    row("Output", r ? (r.output ? "ON" : "OFF") + (r.output ? " (" + r.mode + ")" : "") : "—", "output");
    row("Over-voltage protection", (c.ovp.on ? "on at " + fixed(c.ovp.level) + " V" : "off") + (c.ovp.tripped ? " — TRIPPED" : ""), "ovp");
    row("Over-current protection", (c.ocp.on ? "on at " + fixed(c.ocp.level) + " A" : "off") + (c.ocp.tripped ? " — TRIPPED" : ""), "ocp");
    if (c.noReply) row("Line", "the module's last request failed", "line");
    box.appendChild(table);
    const canvas = el("canvas", { width: "480", height: "120", class: "trend", id: c.name + "-trend" });
    box.appendChild(canvas);
    root.appendChild(box);
    if (r) {
      const points = trends.get(c.name) || [];
      if (!points.length || points[points.length - 1].t !== r.at) points.push({ t: r.at, v: r.vout, i: r.iout });
      while (points.length > MAX_POINTS || (points.length && points[0].t < r.at - TREND_MS)) points.shift();
      trends.set(c.name, points);
      draw(canvas, points);
    }
  }
}

// Voltage in one colour, current in another, each on its own scale.
function draw(canvas, points) {
  const g = canvas.getContext("2d");
  const w = canvas.width, h = canvas.height;
  g.clearRect(0, 0, w, h);
  g.strokeStyle = "#ccc";
  g.strokeRect(0.5, 0.5, w - 1, h - 1);
  if (points.length < 2) return;
  const t1 = points[points.length - 1].t, t0 = t1 - TREND_MS;
  const line = (pick, max, colour) => {
    g.strokeStyle = colour;
    g.beginPath();
    points.forEach((p, k) => {
      const x = ((p.t - t0) / TREND_MS) * (w - 2) + 1;
      const y = h - 2 - (Math.min(pick(p), max) / max) * (h - 4);
      k ? g.lineTo(x, y) : g.moveTo(x, y);
    });
    g.stroke();
  };
  line(p => p.v, 32, "#1f6feb");
  line(p => p.i, 5, "#d1242f");
}

function status(text, bad) {
  const s = document.getElementById("status");
  s.textContent = text;
  s.className = bad ? "status bad" : "status";
}

async function control(op, value) {
  const token = document.getElementById("token").value.trim();
  sessionStorage.setItem("psu-token", token);
  const body = new URLSearchParams({ channel: document.getElementById("channel").value || "1", op: op, value: value || "" });
  const out = document.getElementById("result");
  try {
    const res = await fetch("/api/control", {
      method: "POST",
      headers: { "X-PSU-Token": token, "Content-Type": "application/x-www-form-urlencoded" },
      body: body.toString(),
      credentials: "omit",
    });
    const answer = await res.json();
    out.textContent = (answer.ok ? "OK: " : "Refused: ") + answer.message;
    out.className = answer.ok ? "result" : "result bad";
  } catch (e) {
    out.textContent = "Failed: " + e;
    out.className = "result bad";
  }
}

function start() {
  document.getElementById("token").value = sessionStorage.getItem("psu-token") || "";
  document.getElementById("setVolt").addEventListener("click", () => control("volt", document.getElementById("volt").value));
  document.getElementById("setCurr").addEventListener("click", () => control("curr", document.getElementById("curr").value));
  document.getElementById("outOn").addEventListener("click", () => control("output", "on"));
  document.getElementById("outOff").addEventListener("click", () => control("output", "off"));
  document.getElementById("clear").addEventListener("click", () => control("clear", ""));
  const events = new EventSource("/events");
  events.onopen = () => status("live");
  events.onerror = () => status("connection lost — trying again", true);
  events.onmessage = (m) => {
    try { render(JSON.parse(m.data)); status("live, last update " + new Date().toLocaleTimeString()); }
    catch (e) { status("bad update: " + e, true); }
  };
}

document.addEventListener("DOMContentLoaded", start);
