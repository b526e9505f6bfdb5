// The dashboard as a page (HTML with inline SVG, no script) and as text.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "tools/distserver/dashboard.h"
#include "tools/distserver/markup.h"
#include "tools/standins/components.h"

namespace distserver {

namespace {

std::string Number(std::int64_t n) { return std::to_string(n); }

// The share is a fraction, so 0.4567 prints as "45.7%".
std::string Percent(double share) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", share * 100);
  return text;
}

// SVG coordinates, one decimal.
std::string Coord(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// An absent value prints as an em dash, for codes and ids that reports may lack.
template <typename T>
std::string OrDash(const std::optional<T>& value) {
  return value ? std::to_string(*value) : "—";
}

// nullopt gives a dash and -1 gives "none started". Any other id prints as its number, followed by
// the folder of the standins components row when FindComponent finds one. The range check keeps
// the cast to int from changing an id outside int's range.
std::string ComponentName(const std::optional<std::int64_t>& id) {
  if (!id) return "—";
  if (*id == -1) return "none started";
  const auto* row = *id >= INT32_MIN && *id <= INT32_MAX ? standins::FindComponent(static_cast<int>(*id)) : nullptr;
  return std::to_string(*id) + (row ? " " + std::string(row->folder) : "");
}

// Supply 5 with build 9 gives "supply id 5, build id 9"; build 9 alone gives "build id 9". The
// result holds only digits, so it goes into the page unescaped.
std::string ChannelName(const DashboardFilter& filter) {
  if (!filter.supplyId && !filter.buildId) return "all channels";
  std::string name;
  if (filter.supplyId) name = "supply id " + std::to_string(*filter.supplyId);
  if (filter.buildId) name += (name.empty() ? "" : ", ") + std::string("build id ") + std::to_string(*filter.buildId);
  return name;
}

// "?supplyid=&amp;buildid=", for an href.
std::string FilterQuery(const std::optional<std::uint64_t>& supplyId, const std::optional<std::uint64_t>& buildId) {
  // An absent id leaves its value empty, and ParseDashboardFilter reads an empty value as no
  // filter. The '&' is written as "&amp;" because the result goes into an href attribute.
  return "?supplyid=" + (supplyId ? std::to_string(*supplyId) : "") +
         "&amp;buildid=" + (buildId ? std::to_string(*buildId) : "");
}

std::string ChannelLink(const std::optional<std::uint64_t>& supplyId, const std::optional<std::uint64_t>& buildId) {
  return "/dashboard" + FilterQuery(supplyId, buildId);
}

// The funnel as horizontal bars: on a wide screen the step names stand left of the bars, on
// a narrow one above them (CSS shows one of the two drawings).
std::string FunnelSvg(const Dashboard& d, bool narrow) {
  // Wide: left = 274 and barArea = 1000 - 274 - 110 = 616. Narrow: left = 24 and barArea = 360 -
  // 24 - 16 = 320. A share of 1 fills barArea.
  const double width = narrow ? 360 : 1000;
  const double labelWidth = narrow ? 0 : 250;
  const double left = labelWidth + 24;  // the vertical axis title sits in the first 24
  const double barArea = width - left - (narrow ? 16 : 110);
  const double rowHeight = narrow ? 46 : 32;
  const double barHeight = 20;
  const double top = 8;
  // With six steps wide, axis = 8 + 6 × 32 = 200 and height = 248; the 48 below the axis hold the
  // tick labels and the axis title.
  const double axis = top + rowHeight * static_cast<double>(d.funnel.size());
  const double height = axis + 48;
  std::string svg = "<svg class=\"chart " + std::string(narrow ? "narrow" : "wide") + "\" viewBox=\"0 0 " +
                    Coord(width) + " " + Coord(height) +
                    "\" role=\"img\" aria-labelledby=\"funnel-title\" xmlns=\"http://www.w3.org/2000/svg\">";
  // Grid lines and ticks at each quarter of the first step.
  for (int quarter = 0; quarter <= 4; ++quarter) {
    // The grid lines mark 0 to 100 percent of the first step's machines, which has share 1.
    const double x = left + barArea * quarter / 4;
    svg += "<line class=\"grid\" x1=\"" + Coord(x) + "\" x2=\"" + Coord(x) + "\" y1=\"" + Coord(top) + "\" y2=\"" +
           Coord(axis + 4) + "\"/>";
    svg += "<text class=\"tick\" x=\"" + Coord(x) + "\" y=\"" + Coord(axis + 18) + "\" text-anchor=\"middle\">" +
           Number(quarter * 25) + "%</text>";
  }
  svg += "<line class=\"axis\" x1=\"" + Coord(left) + "\" x2=\"" + Coord(left + barArea) + "\" y1=\"" + Coord(axis) +
         "\" y2=\"" + Coord(axis) + "\"/>";
  svg += "<text class=\"axis-title\" x=\"" + Coord(left + barArea / 2) + "\" y=\"" + Coord(axis + 38) +
         "\" text-anchor=\"middle\">" +
         (narrow ? "share of the machines that started" : "share of the machines that started (distinct machine ids)") +
         "</text>";
  svg += "<text class=\"axis-title\" transform=\"translate(12 " + Coord(top + (axis - top) / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">step</text>";
  double y = top;
  for (const auto& step : d.funnel) {
    // Narrow rows put the bar at the bottom of the row (y + 20) and leave room for the label above
    // it; wide rows centre the bar (y + 6).
    const double barTop = narrow ? y + rowHeight - barHeight - 6 : y + (rowHeight - barHeight) / 2;
    // A step with machines whose share is tiny still gets a 2-unit bar: share 0.001 × 616 = 0.6
    // becomes 2. A step with no machines gets none.
    const double length = std::max(step.share * barArea, step.machines > 0 ? 2.0 : 0.0);
    // Only the label is escaped; source and id come from the step table.
    const std::string label = MarkupEscape(step.label) + " <tspan class=\"source\">(" + step.source + " " +
                              Number(step.id) + ")</tspan>";
    if (narrow) {
      svg += "<text class=\"step\" x=\"" + Coord(left) + "\" y=\"" + Coord(barTop - 5) + "\">" + label + "</text>";
    } else {
      svg += "<text class=\"step\" x=\"" + Coord(left - 8) + "\" y=\"" + Coord(barTop + barHeight / 2 + 4) +
             "\" text-anchor=\"end\">" + label + "</text>";
    }
    svg += "<rect class=\"bar\" x=\"" + Coord(left) + "\" y=\"" + Coord(barTop) + "\" width=\"" + Coord(length) +
           "\" height=\"" + Coord(barHeight) + "\"><title>" + MarkupEscape(step.label) + ": " +
           Number(step.machines) + " machines</title></rect>";
    // The number stands after the bar, or inside its end when there is no room after it.
    const bool inside = left + length + 6 + (narrow ? 95 : 110) > width;
    // An inside number is right-aligned 6 units before the bar's end, and CSS colours it white.
    svg += "<text class=\"value" + std::string(inside ? " inside" : "") + "\" x=\"" +
           Coord(inside ? left + length - 6 : left + length + 6) + "\" y=\"" + Coord(barTop + barHeight / 2 + 4) +
           "\"" + (inside ? " text-anchor=\"end\"" : "") + ">" + Number(step.machines) + " · " + Percent(step.share) +
           "</text>";
    y += rowHeight;
  }
  return svg + "</svg>";
}

// A bar in a table cell, its number beside it; `fraction` of the column's largest.
std::string CellBar(std::int64_t value, std::int64_t largest, const char* kind = "bar") {
  // value 3 with largest 12 draws a width of 25 in a 100-wide viewBox. preserveAspectRatio="none"
  // stretches it to the cell's CSS width. A nonzero value gets at least 1, and largest 0 draws
  // nothing.
  const double fraction = largest > 0 ? static_cast<double>(value) / static_cast<double>(largest) : 0;
  return "<td class=\"barcell\"><svg viewBox=\"0 0 100 10\" preserveAspectRatio=\"none\" aria-hidden=\"true\">"
         "<rect class=\"" + std::string(kind) + "\" width=\"" + Coord(std::max(fraction * 100, value > 0 ? 1.0 : 0.0)) +
         "\" height=\"10\"/></svg><span>" + Number(value) + "</span></td>";
}

// Works for any row type with a tally; an empty vector gives 0.
template <typename Row>
std::int64_t MostMachines(const std::vector<Row>& rows) {
  std::int64_t most = 0;
  for (const auto& row : rows) most = std::max(most, row.tally.machines);
  return most;
}

// Three sections in the page's grid. The 1001 table shows the text stored with each row, while the
// 202 and 302 tables look up ResultCodeEnglish for each row's code. Each table's bars scale to its
// own largest machine count.
std::string FailureTables(const Dashboard& d) {
  std::string html = "<section><h2>Failures shown <small>(event 1001, by result code)</small></h2>";
  if (d.failures.empty()) {
    html += "<p class=\"none\">None.</p>";
  } else {
    html += "<div class=\"scroll\"><table><thead><tr><th>Code</th><th>Meaning</th><th class=\"barhead\">Machines</th>"
            "<th class=\"num\">Reports</th></tr></thead><tbody>";
    const auto most = MostMachines(d.failures);
    for (const auto& f : d.failures) {
      html += "<tr><td class=\"num\">" + OrDash(f.code) + "</td><td>" + MarkupEscape(f.text) + "</td>" +
              CellBar(f.tally.machines, most, "bar failure") + "<td class=\"num\">" + Number(f.tally.reports) +
              "</td></tr>";
    }
    html += "</tbody></table></div>";
  }
  html += "</section>";
  // The pairs let both component tables share one layout. Their titles carry markup on purpose, so
  // they are not escaped.
  for (const auto& [title, rows] : {std::pair{"Download failures <small>(event 202)</small>", &d.downloadFailures},
                                    std::pair{"Install failures <small>(event 302)</small>", &d.installFailures}}) {
    html += "<section><h2>" + std::string(title) + "</h2>";
    if (rows->empty()) {
      html += "<p class=\"none\">None.</p></section>";
      continue;
    }
    html += "<div class=\"scroll\"><table><thead><tr><th>Component</th><th>Code</th><th>Meaning</th>"
            "<th class=\"barhead\">Machines</th><th class=\"num\">Reports</th></tr></thead><tbody>";
    const auto most = MostMachines(*rows);
    for (const auto& f : *rows) {
      html += "<tr><td>" + MarkupEscape(ComponentName(f.component)) + "</td><td class=\"num\">" + OrDash(f.code) +
              "</td><td>" + (f.code ? MarkupEscape(ResultCodeEnglish(*f.code)) : "") + "</td>" +
              CellBar(f.tally.machines, most, "bar failure") + "<td class=\"num\">" + Number(f.tally.reports) +
              "</td></tr>";
    }
    html += "</tbody></table></div></section>";
  }
  return html;
}

// The large number is distinct machines; the report count stands below it.
std::string Tile(const char* title, const char* source, const Tally& tally) {
  return "<div class=\"tile\"><div class=\"big\">" + Number(tally.machines) + "</div><div>" + title +
         " <small>(" + source + ")</small></div><div class=\"small\">machines, from " + Number(tally.reports) +
         " reports</div></div>";
}

std::string TimesTable(const Dashboard& d) {
  std::string html = "<section><h2>Download time per component <small>(event 201 to 203)</small></h2>";
  // downloadTimes being empty means no machine had both a 201 and a later 203.
  if (d.downloadTimes.empty()) return html + "<p class=\"none\">No download has both time stamps yet.</p></section>";
  std::int64_t slowest = 0;
  // Median and p90 bars share one scale, the largest p90. With a slowest of 120, a median of 30
  // fills a quarter.
  for (const auto& t : d.downloadTimes) slowest = std::max(slowest, t.p90Seconds);
  html += "<div class=\"scroll\"><table><thead><tr><th>Component</th><th class=\"num\">Downloads</th>"
          "<th class=\"barhead\">Median (s)</th><th class=\"barhead\">90th percentile (s)</th></tr></thead><tbody>";
  for (const auto& t : d.downloadTimes) {
    html += "<tr><td>" + MarkupEscape(ComponentName(t.component)) + "</td><td class=\"num\">" + Number(t.samples) +
            "</td>" + CellBar(t.medianSeconds, slowest) + CellBar(t.p90Seconds, slowest, "bar slow") + "</tr>";
  }
  return html + "</tbody></table></div></section>";
}

std::string ChannelTable(const Dashboard& d) {
  std::string html = "<section><h2>Channels</h2>";
  if (d.channels.empty()) return html + "<p class=\"none\">No report with a valid signature yet.</p></section>";
  html += "<div class=\"scroll\"><table><thead><tr><th class=\"num\">Supply id</th><th class=\"num\">Build id</th>"
          "<th class=\"num\">Machines</th><th class=\"num\">Reports</th></tr></thead><tbody>";
  for (const auto& c : d.channels) {
    // Optionals compare equal when both are absent, so the row of reports without ids is marked on
    // the unfiltered page.
    const bool current = c.supplyId == d.filter.supplyId && c.buildId == d.filter.buildId;
    // The supply id links to every build of that supply; the build id links to that exact channel.
    html += std::string("<tr") + (current ? " class=\"current\"" : "") + "><td class=\"num\"><a href=\"" +
            ChannelLink(c.supplyId, std::nullopt) + "\">" + OrDash(c.supplyId) + "</a></td><td class=\"num\"><a href=\"" +
            ChannelLink(c.supplyId, c.buildId) + "\">" + OrDash(c.buildId) + "</a></td><td class=\"num\">" +
            Number(c.tally.machines) + "</td><td class=\"num\">" + Number(c.tally.reports) + "</td></tr>";
  }
  return html + "</tbody></table></div></section>";
}

// Narrow funnel charts are hidden by default, and below 720 px the media query hides the wide one
// instead. .value.inside, .failure and .slow match the classes FunnelSvg and CellBar write.
const char kStyle[] = R"css(
:root { color-scheme: light; --ink: #1d2330; --muted: #5d6678; --line: #d9dee8; --bar: #2f6fdf;
        --failure: #c8423b; --slow: #9bb8ee; --page: #f5f7fb; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.45 "DejaVu Sans", "Noto Sans", sans-serif; color: var(--ink); background: var(--page); }
header, main, footer { max-width: 1200px; margin: 0 auto; padding: 0 24px; }
header { padding-top: 18px; }
h1 { font-size: 26px; margin: 0 0 2px; }
h2 { font-size: 17px; margin: 0 0 10px; }
small, .source { color: var(--muted); font-weight: normal; }
.scope { margin: 0 0 12px; color: var(--muted); }
form { display: flex; flex-wrap: wrap; gap: 8px 14px; align-items: end; margin-bottom: 16px; }
label { display: flex; flex-direction: column; font-size: 13px; color: var(--muted); }
input { font: inherit; width: 11em; padding: 4px 6px; border: 1px solid var(--line); border-radius: 4px; }
button { font: inherit; padding: 4px 14px; border: 1px solid var(--bar); background: var(--bar); color: #fff; border-radius: 4px; }
section { background: #fff; border: 1px solid var(--line); border-radius: 8px; padding: 14px 16px; margin-bottom: 16px; }
section section { border: 0; padding: 0; margin: 0; }
.grid { display: grid; grid-template-columns: repeat(2, minmax(0, 1fr)); gap: 16px; background: none; border: 0; padding: 0; }
.grid > section { border: 1px solid var(--line); padding: 14px 16px; }
.chart { width: 100%; height: auto; display: block; font-size: 13px; }
.chart.narrow { display: none; }
.chart .bar { fill: var(--bar); }
.chart .grid { stroke: var(--line); stroke-width: 1; }
.chart .axis { stroke: var(--muted); stroke-width: 1; }
.chart .tick, .chart .axis-title { fill: var(--muted); font-size: 12px; }
.chart .value { font-weight: bold; fill: var(--ink); }
.chart .value.inside { fill: #fff; }
.chart .step { fill: var(--ink); }
.tiles { display: flex; flex-wrap: wrap; gap: 12px; }
.tile { flex: 1 1 140px; border: 1px solid var(--line); border-radius: 6px; padding: 8px 10px; }
.tile .big { font-size: 26px; font-weight: bold; }
.small { font-size: 12px; color: var(--muted); }
.scroll { overflow-x: auto; }
table { border-collapse: collapse; width: 100%; font-size: 14px; }
th, td { text-align: left; padding: 4px 8px; border-bottom: 1px solid var(--line); vertical-align: middle; }
th { font-size: 12px; color: var(--muted); font-weight: normal; }
.num { text-align: right; font-variant-numeric: tabular-nums; }
.barcell { min-width: 130px; white-space: nowrap; }
.barcell svg { width: 90px; height: 12px; vertical-align: middle; background: #eef1f6; }
.barcell span { display: inline-block; min-width: 3em; padding-left: 6px; font-weight: bold; font-variant-numeric: tabular-nums; }
.barcell .bar { fill: var(--bar); } .barcell .failure { fill: var(--failure); } .barcell .slow { fill: var(--slow); }
tr.current td { background: #eaf1ff; }
a { color: #1f56b8; }
.none { color: var(--muted); margin: 0; }
footer { color: var(--muted); font-size: 13px; padding-bottom: 24px; }
@media (max-width: 720px) {
  header, main, footer { padding: 0 10px; }
  header { padding-top: 12px; }
  h1 { font-size: 21px; }
  .grid { grid-template-columns: minmax(0, 1fr); }
  .chart.wide { display: none; }
  .chart.narrow { display: block; }
  section { padding: 10px; }
  .grid > section { padding: 10px; }
  input { width: 8em; }
}
)css";

}  // namespace

std::string DashboardHtml(const Dashboard& d) {
  const std::string scope = ChannelName(d.filter);
  // The scope line counts the first funnel step; an empty funnel shows 0.
  const std::int64_t started = d.funnel.empty() ? 0 : d.funnel.front().machines;
  // The form's field names are the ones ParseDashboardFilter reads, and the JSON link keeps the
  // current filter.
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>Install funnel, " + scope + " · orvo-distserver</title><style>" + std::string(kStyle) +
      "</style></head><body><header><h1>Install funnel</h1><p class=\"scope\">" + scope + ": " + Number(started) +
      " machines started an installation</p>"
      "<form method=\"get\" action=\"/dashboard\"><label>Supply id<input name=\"supplyid\" inputmode=\"numeric\" value=\"" +
      (d.filter.supplyId ? std::to_string(*d.filter.supplyId) : "") +
      "\"></label><label>Build id<input name=\"buildid\" inputmode=\"numeric\" value=\"" +
      (d.filter.buildId ? std::to_string(*d.filter.buildId) : "") +
      "\"></label><button type=\"submit\">Show</button><a href=\"/dashboard\">All channels</a>"
      " <a href=\"/dashboard.json" + FilterQuery(d.filter.supplyId, d.filter.buildId) +
      "\">JSON</a></form></header><main>";
  // Both drawings are emitted, and both point aria-labelledby at this heading's id.
  html += "<section><h2 id=\"funnel-title\">One installation, step by step <small>(distinct machine ids; a machine "
          "counts once per step)</small></h2>" +
          FunnelSvg(d, false) + FunnelSvg(d, true) + "</section>";
  // This grid section stays open until after the channel table, so failures, tiles, times and
  // channels all become its cells.
  html += "<section class=\"grid\">" + FailureTables(d);
  html += "<section><h2>Left and crashed</h2><div class=\"tiles\">" +
          Tile("left while downloading", "event 205", d.leftDownloading) +
          Tile("left while installing", "event 305", d.leftInstalling) + Tile("crashed", "event 1002", d.crashes) +
          "</div></section>";
  html += TimesTable(d) + ChannelTable(d) + "</section>";
  // These counts ignore the filter, as badSignatures and unreadable cover every channel.
  html += "</main><footer><p>Reports refused for a bad signature: <strong>" + Number(d.badSignatures) +
          "</strong>; unreadable reports: <strong>" + Number(d.unreadable) +
          "</strong> (all channels; nothing they carry is counted above).</p>"
          "<p>Front end started counts the Start button (click 4); a silent installation starts the front end "
          "without it.</p>"
          "<p>A report's signature covers its nonce and machine id only. The channel, the event and its values and "
          "the time stamps are as the installer sent them, and times are the installer's clock, in whole "
          "seconds.</p></footer></body></html>\n";
  return html;
}

std::string DashboardText(const Dashboard& d) {
  std::string text = "Install funnel, " + ChannelName(d.filter) + " (distinct machine ids)\n";
  for (const auto& step : d.funnel) {
    // %-34s pads the label to 34 columns, so the counts line up unless a label is longer; snprintf
    // cuts the whole line at 159 characters.
    char line[160];
    const std::string label = std::string(step.label) + " (" + step.source + " " + Number(step.id) + ")";
    std::snprintf(line, sizeof line, "  %-34s %6lld %7s  ", label.c_str(), static_cast<long long>(step.machines),
                  Percent(step.share).c_str());
    // The bar is share × 30 rounded: a share of 0.5 gives 15 '#'.
    text += line + std::string(static_cast<std::size_t>(std::lround(step.share * 30)), '#') + "\n";
  }
  text += "Failures shown (1001):";
  if (d.failures.empty()) text += " none";
  for (const auto& f : d.failures) {
    text += "\n  code " + OrDash(f.code) + " " + f.text + ": " + Number(f.tally.machines) + " machines";
  }
  // Each title starts with a newline because the previous item ends without one.
  for (const auto& [title, rows] : {std::pair{"\nDownload failures (202):", &d.downloadFailures},
                                    std::pair{"\nInstall failures (302):", &d.installFailures}}) {
    text += title;
    if (rows->empty()) text += " none";
    for (const auto& f : *rows) {
      text += "\n  component " + ComponentName(f.component) + ", code " + OrDash(f.code) + ": " +
              Number(f.tally.machines) + " machines";
    }
  }
  text += "\nLeft while downloading (205): " + Number(d.leftDownloading.machines) +
          ", while installing (305): " + Number(d.leftInstalling.machines) +
          "; crashed (1002): " + Number(d.crashes.machines) + " machines\n";
  for (const auto& t : d.downloadTimes) {
    text += "Download time of " + ComponentName(t.component) + ": median " + Number(t.medianSeconds) + " s, 90th percentile " +
            Number(t.p90Seconds) + " s (" + Number(t.samples) + (t.samples == 1 ? " download)\n" : " downloads)\n");
  }
  text += "Reports refused: " + Number(d.badSignatures) + " with a bad signature, " + Number(d.unreadable) +
          " unreadable\n";
  return text;
}

}  // namespace distserver
