// The discharge measurement's section lines on the map, and points the
// operator picks for them. Coordinates are signed WGS-84 degrees both ways:
// the base layer's projection shifts them into its provider's datum for
// drawing and back when a click is read.
(function () {
  'use strict';

  var map = window.norvikLeafletMap;
  if (!map) return;

  var START_ZOOM = 18;
  var STYLES = {
    middle: { color: '#08306b', weight: 3, opacity: 0.95, interactive: false },
    other: { color: '#2171b5', weight: 3, opacity: 0.95, dashArray: '10 6', interactive: false }
  };
  // Above the track, whose float runs would otherwise hide them.
  map.createPane('sections').style.zIndex = 450;
  var renderer = L.svg({ pane: 'sections' });
  var layer = L.featureGroup().addTo(map);
  var shown = [];
  var picking = null;
  var lastPick = null;

  function position(pair) {
    if (!Array.isArray(pair) || pair.length !== 2) return null;
    var lng = Number(pair[0]), lat = Number(pair[1]);
    if (!isFinite(lng) || !isFinite(lat) || Math.abs(lng) > 180 || Math.abs(lat) > 90) return null;
    return L.latLng(lat, lng);
  }

  function label(at, text, direction) {
    // Names come from the program, but are shown as text, never as markup.
    var span = document.createElement('span');
    span.textContent = text;
    L.circleMarker(at, {
      pane: 'sections', renderer: renderer, radius: 3, color: '#08306b', weight: 1, fillOpacity: 1, interactive: false
    })
      .bindTooltip(span, { permanent: true, direction: direction, className: 'section-label' })
      .addTo(layer);
  }

  // A JSON array of lines, each {name, points: [[lng, lat], [lng, lat]], main,
  // start}: `main` draws it solid, `start` labels its first point. An empty
  // array clears them. The first drawing brings the lines into view.
  window.show_sections = function show_sections(linesText) {
    var parsed = JSON.parse(linesText);
    if (!Array.isArray(parsed)) throw new TypeError('show_sections takes an array of lines');
    var lines = [];
    parsed.forEach(function (line) {
      var points = Array.isArray(line.points) ? line.points.map(position) : [];
      if (points.length === 2 && points[0] && points[1]) {
        lines.push({ name: String(line.name || ''), points: points, main: !!line.main, start: line.start || '' });
      }
    });
    var first = shown.length === 0;
    layer.clearLayers();
    shown = lines;
    lines.forEach(function (line) {
      var style = L.extend({ pane: 'sections', renderer: renderer }, line.main ? STYLES.middle : STYLES.other);
      L.polyline(line.points, style).addTo(layer);
      if (line.name) label(line.points[1], line.name, 'right');
      if (line.start) label(line.points[0], String(line.start), 'left');
    });
    var size = map.getSize();
    if (first && lines.length > 0 && size.x > 0 && size.y > 0) {
      var bounds = layer.getBounds();
      // Out of view, or too small to see at this zoom.
      if (!map.getBounds().contains(bounds) || map.getZoom() < START_ZOOM - 3) {
        map.fitBounds(bounds, { padding: [40, 40], maxZoom: START_ZOOM, animate: false });
        if (window.set_follow) window.set_follow('0');
      }
    }
  };

  var hint = L.DomUtil.create('div', 'norvik-pick-hint', map.getContainer());
  hint.style.display = 'none';

  function endPick() {
    picking = null;
    hint.style.display = 'none';
    L.DomUtil.removeClass(map.getContainer(), 'norvik-picking');
  }

  // The next click on the map is reported to the program (norvikPicks on the
  // web channel) as WGS-84; Esc reports that the operator gave up.
  window.pick_point = function pick_point(prompt) {
    picking = typeof prompt === 'string' ? prompt : '';
    hint.textContent = picking + '（按 Esc 取消）';
    hint.style.display = picking ? 'block' : 'none';
    L.DomUtil.addClass(map.getContainer(), 'norvik-picking');
  };

  window.cancel_pick = function cancel_pick() {
    if (picking !== null) endPick();
  };

  map.on('click', function (event) {
    if (picking === null) return;
    endPick();
    var at = map.wrapLatLng(event.latlng);
    lastPick = [at.lng, at.lat];
    if (window.norvikPicks) window.norvikPicks.picked(lastPick[0], lastPick[1]);
  });

  document.addEventListener('keydown', function (event) {
    if (event.key !== 'Escape' || picking === null) return;
    endPick();
    if (window.norvikPicks) window.norvikPicks.cancelled();
  });

  function pair(latlng) {
    return [latlng.lng, latlng.lat];
  }

  // For the program's tests: what is drawn and what is being picked.
  Object.defineProperty(window, 'norvikSections', {
    value: Object.freeze({
      snapshot: function () {
        return {
          lines: shown.map(function (line) {
            return { name: line.name, points: line.points.map(pair), main: line.main, start: line.start };
          }),
          picking: picking,
          lastPick: lastPick
        };
      },
      containerPointOf: function (lng, lat) {
        return map.latLngToContainerPoint(L.latLng(lat, lng));
      }
    })
  });
})();
