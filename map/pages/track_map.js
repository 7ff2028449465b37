// The survey track on an offline Leaflet map, shared by bmap.html and
// gdmap.html. The program calls the functions defined at the end;
// coordinates arrive as decimal-degree strings, longitude first.
(function () {
  'use strict';

  // Leaflet reprojects a whole polyline whenever it changes, so a long track
  // is held in polylines of bounded length.
  var CHUNK_POINTS = 1000;
  var START_ZOOM = 18;  // about 460 m across the map area: a boat at walking pace shows as a track
  var TRACK_STYLE = { color: '#d7301f', weight: 3, opacity: 0.9, interactive: false };
  var GRID_STEPS = [30, 20, 10, 5, 2, 1, 0.5, 0.2, 0.1, 0.05, 0.02, 0.01, 0.005, 0.002, 0.001,
    0.0005, 0.0002, 0.0001, 0.00005, 0.00002, 0.00001];
  var GRID_LINES_ACROSS = 8;

  var map = L.map('map', {
    preferCanvas: true,
    attributionControl: false,
    fadeAnimation: false,
    zoomSnap: 1
  }).setView([0, 0], 2);
  L.control.scale({ imperial: false, maxWidth: 160 }).addTo(map);

  map.createPane('grid').style.zIndex = 350;
  var gridRenderer = L.svg({ pane: 'grid' });
  var grid = L.layerGroup().addTo(map);
  var track = L.featureGroup().addTo(map);

  var state = {
    startPoints: [],
    polylines: [],
    segments: 0,
    current: null,
    currentPoints: 0,
    last: null,
    lastCall: null
  };

  function gridStep(span) {
    var step = GRID_STEPS[0];
    for (var i = 0; i < GRID_STEPS.length && span / GRID_STEPS[i] <= GRID_LINES_ACROSS; i++) step = GRID_STEPS[i];
    return step;
  }

  function gridLabel(value, step, positive, negative) {
    var decimals = Math.max(0, Math.ceil(-Math.log10(step)));
    return Math.abs(value).toFixed(decimals) + '\u00b0' + (value >= 0 ? positive : negative);
  }

  function addGridLabel(lat, lng, text, className) {
    L.marker([lat, lng], {
      pane: 'grid',
      interactive: false,
      keyboard: false,
      icon: L.divIcon({ className: 'grid-label ' + className, html: text, iconSize: null })
    }).addTo(grid);
  }

  function drawGrid() {
    grid.clearLayers();
    var size = map.getSize();
    if (size.x === 0 || size.y === 0) return;
    var bounds = map.getBounds();
    var west = Math.max(bounds.getWest(), -180), east = Math.min(bounds.getEast(), 180);
    var south = Math.max(bounds.getSouth(), -85), north = Math.min(bounds.getNorth(), 85);
    if (!(east > west && north > south)) return;
    var step = gridStep(Math.max(east - west, north - south));
    var lineStyle = { renderer: gridRenderer, color: '#7f8c99', weight: 1, opacity: 0.45, interactive: false };
    var i, value;
    for (i = Math.ceil(west / step); i * step <= east; i++) {
      value = i * step;
      L.polyline([[south, value], [north, value]], lineStyle).addTo(grid);
      addGridLabel(south, value, gridLabel(value, step, 'E', 'W'), 'grid-label-longitude');
    }
    for (i = Math.ceil(south / step); i * step <= north; i++) {
      value = i * step;
      L.polyline([[value, west], [value, east]], lineStyle).addTo(grid);
      addGridLabel(value, west, gridLabel(value, step, 'N', 'S'), 'grid-label-latitude');
    }
  }

  // Panning along a fast track would otherwise rebuild the grid per segment.
  var gridRequested = false;
  function requestGrid() {
    if (gridRequested) return;
    gridRequested = true;
    L.Util.requestAnimFrame(function () {
      gridRequested = false;
      drawGrid();
    });
  }
  map.on('moveend resize', requestGrid);
  requestGrid();

  function coordinate(text, limit) {
    var value = typeof text === 'string' ? parseFloat(text) : NaN;
    return isFinite(value) && Math.abs(value) <= limit ? value : NaN;
  }

  function position(longitude, latitude) {
    var lng = coordinate(longitude, 180), lat = coordinate(latitude, 90);
    return isNaN(lng) || isNaN(lat) ? null : L.latLng(lat, lng);
  }

  function sameSpot(a, b) {
    return a !== null && a.lat === b.lat && a.lng === b.lng;
  }

  function record(name, args) {
    state.lastCall = { name: name, args: Array.prototype.slice.call(args) };
  }

  function mapHasArea() {
    var size = map.getSize();
    return size.x > 0 && size.y > 0;
  }

  // Each pan repaints the track, so the view moves ahead of the direction of
  // travel and the next pan comes later.
  function keepInSight(latlng, from) {
    if (!mapHasArea() || map.getBounds().pad(-0.1).contains(latlng)) return;
    var size = map.getSize();
    var here = map.latLngToContainerPoint(latlng);
    var heading = from ? here.subtract(map.latLngToContainerPoint(from)) : L.point(0, 0);
    var length = Math.sqrt(heading.x * heading.x + heading.y * heading.y);
    var ahead = length > 0 ? heading.multiplyBy(0.3 * Math.min(size.x, size.y) / length) : L.point(0, 0);
    map.panTo(map.containerPointToLatLng(here.add(ahead)), { animate: false });
  }

  // A hidden map has no size; once it is shown, bring the newest point in.
  map.on('resize', function () {
    if (state.last) keepInSight(state.last);
  });

  // Points go onto the current polyline once per frame rather than one by
  // one: Leaflet reprojects the whole polyline on every change.
  var waiting = [];
  var flushRequested = false;

  function flushWaiting() {
    if (waiting.length === 0 || !state.current) return;
    state.current.setLatLngs(state.current.getLatLngs().concat(waiting));
    waiting = [];
  }

  function requestFlush() {
    if (flushRequested) return;
    flushRequested = true;
    L.Util.requestAnimFrame(function () {
      flushRequested = false;
      flushWaiting();
    });
  }

  function startPolyline(from, to) {
    flushWaiting();
    state.current = L.polyline([from, to], TRACK_STYLE).addTo(track);
    state.polylines.push(state.current);
    state.currentPoints = 2;
  }

  window.remove_overlay = function remove_overlay() {
    record('remove_overlay', arguments);
    track.clearLayers();
    waiting = [];
    state.startPoints = [];
    state.polylines = [];
    state.segments = 0;
    state.current = null;
    state.currentPoints = 0;
    state.last = null;
  };

  window.set_start_point = function set_start_point(longitude, latitude) {
    record('set_start_point', arguments);
    var at = position(longitude, latitude);
    if (!at) return;
    flushWaiting();
    L.marker(at, { title: 'start', keyboard: false, interactive: false }).addTo(track);
    state.startPoints.push(at);
    state.current = null;
    state.currentPoints = 0;
    state.last = at;
    map.setView(at, START_ZOOM, { animate: false });
  };

  window.add_line = function add_line(startLongitude, startLatitude, endLongitude, endLatitude) {
    record('add_line', arguments);
    var from = position(startLongitude, startLatitude), to = position(endLongitude, endLatitude);
    if (!from || !to) return;
    var firstDrawing = state.startPoints.length === 0 && state.segments === 0;
    if (state.current && sameSpot(state.last, from) && state.currentPoints < CHUNK_POINTS) {
      waiting.push(to);
      state.currentPoints++;
      requestFlush();
    } else {
      startPolyline(from, to);
    }
    state.last = to;
    state.segments++;
    if (firstDrawing) {
      map.fitBounds(L.latLngBounds(from, to), { maxZoom: START_ZOOM, animate: false });
    } else {
      keepInSight(to, from);
    }
  };

  // A run of points as one line from the first to the last, in chunks like
  // the live track: what a page that lost its drawing gets back in one call.
  // The argument is a JSON array of [longitude, latitude] texts.
  window.add_track = function add_track(pointsText) {
    record('add_track', arguments);
    var parsed = JSON.parse(pointsText);
    if (!Array.isArray(parsed)) throw new TypeError('add_track takes an array of points');
    var points = [];
    parsed.forEach(function (item) {
      var at = Array.isArray(item) ? position(item[0], item[1]) : null;
      if (at) points.push(at);
    });
    if (points.length < 2) return;
    flushWaiting();
    for (var from = 0; from < points.length - 1; from += CHUNK_POINTS - 1) {
      var chunk = points.slice(from, from + CHUNK_POINTS);
      state.current = L.polyline(chunk, TRACK_STYLE).addTo(track);
      state.polylines.push(state.current);
      state.currentPoints = chunk.length;
    }
    state.segments += points.length - 1;
    state.last = points[points.length - 1];
    keepInSight(state.last);
  };

  window.showInfo = function showInfo(text) {
    return 'showInfo: ' + text;
  };

  function pair(latlng) {
    return [latlng.lng, latlng.lat];
  }

  // For the program's tests: what is drawn, read without going through the
  // four functions.
  Object.defineProperty(window, 'norvikTrack', {
    value: Object.freeze({
      snapshot: function (withPoints) {
        flushWaiting();
        return {
          startPoints: state.startPoints.map(pair),
          polylines: state.polylines.length,
          segments: state.segments,
          points: withPoints ? state.polylines.map(function (line) { return line.getLatLngs().map(pair); }) : null,
          lastCall: state.lastCall,
          newestInSight: state.last !== null && mapHasArea() && map.getBounds().contains(state.last),
          zoom: map.getZoom()
        };
      }
    })
  });
})();
