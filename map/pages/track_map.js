// The survey track over the providers' base maps, shared by bmap.html and
// gdmap.html. The program draws through remove_overlay, set_start_point,
// add_line and showInfo; the map's own controls go through the functions
// after them. Coordinates arrive as WGS-84 decimal-degree strings, longitude
// first, and are kept in WGS-84: each base layer's projection carries them
// into its provider's datum (GCJ-02 for Gaode, BD-09 for Baidu) when drawing.
(function () {
  'use strict';

  var datum = window.norvikDatum;

  // Leaflet reprojects a whole polyline whenever it changes, so a long track
  // is held in polylines of bounded length.
  var CHUNK_POINTS = 1000;
  var START_ZOOM = 18;  // about 460 m across the map area: a boat at walking pace shows as a track
  var MAX_ZOOM = 20;
  var TRACK_STYLE = { color: '#d7301f', weight: 3, opacity: 0.9, interactive: false };
  var GRID_STEPS = [30, 20, 10, 5, 2, 1, 0.5, 0.2, 0.1, 0.05, 0.02, 0.01, 0.005, 0.002, 0.001,
    0.0005, 0.0002, 0.0001, 0.00005, 0.00002, 0.00001];
  var GRID_LINES_ACROSS = 8;

  function latLngOf(pair) {
    return L.latLng(pair[1], pair[0]);
  }

  // Gaode: Web Mercator over GCJ-02.
  var sphericalMercator = L.Projection.SphericalMercator;
  var gcjCrs = L.Util.extend({}, L.CRS.EPSG3857, {
    code: 'GCJ-02',
    projection: {
      bounds: sphericalMercator.bounds,
      project: function (latlng) {
        return sphericalMercator.project(latLngOf(datum.wgs84ToGcj02(latlng.lng, latlng.lat)));
      },
      unproject: function (point) {
        var gcj = sphericalMercator.unproject(point);
        return latLngOf(datum.gcj02ToWgs84(gcj.lng, gcj.lat));
      }
    }
  });

  // Baidu: BD-09 in Baidu's own Mercator, 2^(18-z) plane units a pixel, tile
  // rows counted upwards from the equator. Its polynomials hold up to about
  // 74° of latitude, so the plane ends there.
  var BAIDU_EXTENT_X = 20037726.37;
  var BAIDU_EXTENT_Y = 12474104.17;
  var BAIDU_LATITUDE_LIMIT = 74;
  var baiduCrs = L.Util.extend({}, L.CRS.Earth, {
    code: 'BD-09',
    wrapLng: undefined,
    infinite: false,
    projection: {
      bounds: L.bounds([-BAIDU_EXTENT_X, -BAIDU_EXTENT_Y], [BAIDU_EXTENT_X, BAIDU_EXTENT_Y]),
      project: function (latlng) {
        var lat = Math.max(-BAIDU_LATITUDE_LIMIT, Math.min(BAIDU_LATITUDE_LIMIT, latlng.lat));
        var bd = datum.wgs84ToBd09(latlng.lng, lat);
        var plane = datum.bd09ToBaiduMercator(bd[0], bd[1]);
        return L.point(plane[0], plane[1]);
      },
      unproject: function (point) {
        var y = Math.max(-BAIDU_EXTENT_Y, Math.min(BAIDU_EXTENT_Y, point.y));
        var bd = datum.baiduMercatorToBd09(point.x, y);
        return latLngOf(datum.bd09ToWgs84(bd[0], bd[1]));
      }
    },
    transformation: new L.Transformation(1, 0, -1, 0),
    scale: function (zoom) {
      return Math.pow(2, zoom - 18);
    },
    zoom: function (scale) {
      return Math.log(scale) / Math.LN2 + 18;
    }
  });

  var BASES = {
    baidu: {
      title: '百度地图', crs: baiduCrs, maxNativeZoom: 19, minZoom: 3,
      kinds: { road: ['baidu_road'], satellite: ['baidu_satellite'] },
      attribution: '&copy; 百度地图'
    },
    gaode: {
      title: '高德地图', crs: gcjCrs, maxNativeZoom: 18, minZoom: 1,
      kinds: { road: ['gaode_road'], satellite: ['gaode_satellite'] },
      attribution: '&copy; 高德地图 AutoNavi'
    },
    tianditu: {
      title: '天地图', crs: L.CRS.EPSG3857, maxNativeZoom: 18, minZoom: 1,
      kinds: {
        road: ['tianditu_vector', 'tianditu_vector_annotation'],
        satellite: ['tianditu_image', 'tianditu_image_annotation']
      },
      attribution: '&copy; 天地图 国家地理信息公共服务平台'
    },
    osm: {
      title: 'OpenStreetMap', crs: L.CRS.EPSG3857, maxNativeZoom: 19, minZoom: 1,
      kinds: { road: ['osm'] },
      attribution: '&copy; <a href="https://www.openstreetmap.org/copyright">OpenStreetMap</a> contributors'
    },
    none: {
      title: '无底图', crs: L.CRS.EPSG3857, maxNativeZoom: 19, minZoom: 1,
      kinds: { road: [] },
      attribution: ''
    }
  };
  var BASE_ORDER = ['baidu', 'gaode', 'tianditu', 'osm', 'none'];
  var KIND_TITLES = { road: '道路', satellite: '卫星' };

  var initialBase = BASES[window.NORVIK_MAP_PROVIDER] ? window.NORVIK_MAP_PROVIDER : 'gaode';

  var map = L.map('map', {
    crs: BASES[initialBase].crs,
    preferCanvas: true,
    attributionControl: false,
    fadeAnimation: false,
    zoomSnap: 1,
    maxZoom: MAX_ZOOM
  }).setView([0, 0], 2);
  L.control.scale({ imperial: false, maxWidth: 160 }).addTo(map);
  var attribution = L.control.attribution({ prefix: false, position: 'bottomright' }).addTo(map);

  map.createPane('grid').style.zIndex = 350;
  var gridRenderer = L.svg({ pane: 'grid' });
  var baseTiles = L.layerGroup().addTo(map);
  var grid = L.layerGroup().addTo(map);
  var track = L.featureGroup().addTo(map);
  var device = L.layerGroup().addTo(map);

  var state = {
    startPoints: [],
    polylines: [],
    segments: 0,
    current: null,
    currentPoints: 0,
    last: null,
    lastCall: null,
    heading: null,
    longitudeSign: 1,
    latitudeSign: 1,
    follow: true,
    followWanted: true,
    base: null,
    kind: 'road',
    gridShown: false,
    gridWanted: false,
    userChose: false
  };

  // A tile that cannot be had: a grey, faintly hatched square, unlike any map.
  var MISSING_TILE = 'data:image/svg+xml,' + encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256">' +
    '<rect width="256" height="256" fill="#dfe3e8"/>' +
    '<path d="M0 64L64 0M0 128L128 0M0 192L192 0M0 256L256 0M64 256L256 64M128 256L256 128M192 256L256 192"' +
    ' stroke="#d0d5db" stroke-width="2"/></svg>');

  // Tiles come through the program's own scheme, which serves them from the
  // cache or fetches them; the page never sees a provider's address or key.
  // A tile the program cannot have fails, and the map says why.
  var ProviderLayer = L.TileLayer.extend({
    // A track followed at speed pans the map many times a second: the tiles
    // follow the first pan at once and then at most four times a second, so
    // the page's calls are not held up by tiles the next pan drops again.
    initialize: function (url, options) {
      L.TileLayer.prototype.initialize.call(this, url, options);
      this._onMoveEnd = L.Util.throttle(L.TileLayer.prototype._onMoveEnd, 250, this);
    },
    getTileUrl: function (coords) {
      var y = this.options.baiduRows ? -coords.y - 1 : coords.y;
      return 'norvik-tile:' + this.options.layerName + '/' + coords.z + '/' + coords.x + '/' + y;
    }
  });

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
    if (!state.gridShown) return;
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
  map.on('moveend resize viewreset', requestGrid);

  // Tiles of the view that could not be had, by layer and tile; the notice
  // on the map says so while there are any, and they are asked for again
  // now and then, so the map fills in by itself when the provider is back.
  var missingTiles = new Map();
  var TILE_RETRY_MS = 5000;
  var noticeBox = L.DomUtil.create('div', 'norvik-map-notice', map.getContainer());
  var noticeTitle = L.DomUtil.create('div', 'notice-title', noticeBox);
  var noticeReason = L.DomUtil.create('div', 'notice-reason', noticeBox);
  var noBaseLabel = L.DomUtil.create('div', 'norvik-no-base-label', map.getContainer());
  noBaseLabel.textContent = '无底图';
  var retryTimer = null;
  var retries = 0;

  function tileKey(layer, coords) {
    return layer.options.layerName + '/' + coords.z + '/' + coords.x + '/' + coords.y;
  }

  function watchTiles(layer) {
    layer.on('tileerror', function (event) {
      missingTiles.set(tileKey(layer, event.coords), { layer: layer, coords: event.coords });
      requestNotice();
      scheduleRetry();
    });
    layer.on('tileload', function (event) {
      // The grey square shown for a failed tile loads too.
      if (event.tile.getAttribute('src') === MISSING_TILE) return;
      if (missingTiles.delete(tileKey(layer, event.coords))) requestNotice();
    });
    layer.on('tileunload', function (event) {
      if (missingTiles.delete(tileKey(layer, event.coords))) requestNotice();
    });
  }

  function scheduleRetry() {
    if (retryTimer !== null) return;
    retryTimer = setTimeout(function () {
      retryTimer = null;
      retries++;
      missingTiles.forEach(function (missing) {
        var tile = missing.layer._tiles[missing.layer._tileCoordsToKey(missing.coords)];
        if (tile) tile.el.src = missing.layer.getTileUrl(missing.coords) + '?retry=' + retries;
      });
      if (missingTiles.size > 0) scheduleRetry();
    }, window.NORVIK_TILE_RETRY_MS || TILE_RETRY_MS);
  }

  var NOTICES = {
    noKey: '天地图需要密钥：请在「设置…」中填写天地图密钥',
    notFound: '底图缺失：服务商没有此处的瓦片',
    forbidden: '底图被拒绝访问：服务商不提供此处的瓦片'
  };
  var OFFLINE_NOTICE = '底图离线：此区域未缓存，可用离线下载';

  var noticeRequested = false;
  function requestNotice() {
    if (noticeRequested) return;
    noticeRequested = true;
    setTimeout(function () {
      noticeRequested = false;
      updateNotice();
    }, 100);
  }

  // Shown while tiles of the view are missing, with why the program could
  // not have the last one.
  function updateNotice() {
    if (missingTiles.size === 0 || state.base === 'none') {
      noticeBox.style.display = 'none';
      return;
    }
    var layerName = missingTiles.values().next().value.layer.options.layerName;
    var show = function (problem) {
      if (missingTiles.size === 0) return;
      var code = problem && problem.code ? problem.code : '';
      noticeTitle.textContent = NOTICES[code] || OFFLINE_NOTICE;
      noticeReason.textContent = problem && problem.text ? '原因：' + problem.text : '';
      noticeBox.style.display = 'block';
    };
    var bridge = tilesBridge();
    if (bridge) bridge.layerProblem(layerName, show);
    else show(null);
  }

  function coordinate(text, limit, sign) {
    var value = typeof text === 'string' ? parseFloat(text) : NaN;
    if (!isFinite(value) || Math.abs(value) > limit) return NaN;
    return sign < 0 ? -Math.abs(value) : value;
  }

  function position(longitude, latitude) {
    var lng = coordinate(longitude, 180, state.longitudeSign), lat = coordinate(latitude, 90, state.latitudeSign);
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
    if (!state.follow || !mapHasArea() || map.getBounds().pad(-0.1).contains(latlng)) return;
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
      showDevice();
    });
  }

  function startPolyline(from, to) {
    flushWaiting();
    state.current = L.polyline([from, to], TRACK_STYLE).addTo(track);
    state.polylines.push(state.current);
    state.currentPoints = 2;
  }

  // Compass bearing from one position to the next, degrees clockwise from north.
  function bearing(from, to) {
    var toRadians = Math.PI / 180;
    var lat1 = from.lat * toRadians, lat2 = to.lat * toRadians, dLng = (to.lng - from.lng) * toRadians;
    var y = Math.sin(dLng) * Math.cos(lat2);
    var x = Math.cos(lat1) * Math.sin(lat2) - Math.sin(lat1) * Math.cos(lat2) * Math.cos(dLng);
    return (Math.atan2(y, x) / toRadians + 360) % 360;
  }

  // The device's latest fix: a dot, with an arrow once it has moved.
  var deviceMarker = null;
  function showDevice() {
    if (!state.last) {
      device.clearLayers();
      deviceMarker = null;
      return;
    }
    var arrow = state.heading === null ? '<div class="device-dot"></div>'
      : '<div class="device-arrow" style="transform: rotate(' + state.heading.toFixed(1) + 'deg)"></div>';
    var icon = L.divIcon({ className: 'device-marker', html: arrow, iconSize: [26, 26], iconAnchor: [13, 13] });
    if (!deviceMarker) {
      deviceMarker = L.marker(state.last, { icon: icon, interactive: false, keyboard: false, zIndexOffset: 1000 })
        .addTo(device);
    } else {
      deviceMarker.setLatLng(state.last);
      deviceMarker.setIcon(icon);
    }
  }

  function setFollow(on) {
    state.follow = !!on;
    controls.follow.classList.toggle('active', state.follow);
    if (state.follow && state.last && mapHasArea()) keepInSight(state.last);
  }

  function setGrid(on) {
    state.gridShown = !!on;
    controls.grid.checked = state.gridShown;
    requestGrid();
  }

  function setBase(name, kind) {
    var base = BASES[name] ? BASES[name] : BASES.none;
    if (!BASES[name]) name = 'none';
    if (!base.kinds[kind]) kind = 'road';
    if (state.base === name && state.kind === kind) return;
    var center = map.getCenter(), zoom = Math.max(map.getZoom(), base.minZoom);
    baseTiles.clearLayers();
    // Set directly: setMinZoom would start an animated zoom that ends after,
    // and undoes, the next view the program sets.
    map.options.minZoom = base.minZoom;
    if (map.options.crs !== base.crs) {
      // Everything drawn is held in WGS-84, so a new projection only needs
      // the view reset: Leaflet then projects every layer again.
      map.options.crs = base.crs;
      map._resetView(center, zoom);
    } else if (zoom !== map.getZoom()) {
      map.setView(center, zoom, { animate: false });
    }
    missingTiles.clear();
    base.kinds[kind].forEach(function (layerName, index) {
      var layer = new ProviderLayer('', {
        layerName: layerName,
        baiduRows: base.crs === baiduCrs,
        noWrap: base.crs === baiduCrs,
        maxNativeZoom: base.maxNativeZoom,
        maxZoom: MAX_ZOOM,
        errorTileUrl: MISSING_TILE,
        attribution: index === 0 ? base.attribution : ''
      });
      watchTiles(layer);
      baseTiles.addLayer(layer);
    });
    state.base = name;
    state.kind = kind;
    L.DomUtil[name === 'none' ? 'addClass' : 'removeClass'](map.getContainer(), 'norvik-no-base');
    updateNotice();
    // Over a base map the grid is noise unless asked for; alone it is the map.
    setGrid(name === 'none' || state.gridWanted);
    updateControls();
  }

  var controls = {};
  var LayerControl = L.Control.extend({
    options: { position: 'topright' },
    onAdd: function () {
      var box = L.DomUtil.create('div', 'norvik-controls');
      box.innerHTML =
        '<select class="base-choice" title="底图"></select>' +
        '<span class="kind-choice"></span>' +
        '<label class="grid-choice"><input type="checkbox"> 经纬网</label>' +
        '<button type="button" class="follow-choice" title="地图跟随设备位置">跟随</button>' +
        '<button type="button" class="fit-track" title="显示整条轨迹">全轨迹</button>' +
        '<button type="button" class="download-open" title="下载此区域供离线使用">离线下载</button>';
      L.DomEvent.disableClickPropagation(box);
      L.DomEvent.disableScrollPropagation(box);
      controls.base = box.querySelector('.base-choice');
      controls.kinds = box.querySelector('.kind-choice');
      controls.grid = box.querySelector('.grid-choice input');
      controls.follow = box.querySelector('.follow-choice');
      controls.fit = box.querySelector('.fit-track');
      controls.download = box.querySelector('.download-open');
      BASE_ORDER.forEach(function (name) {
        var option = document.createElement('option');
        option.value = name;
        option.textContent = BASES[name].title;
        controls.base.appendChild(option);
      });
      controls.base.addEventListener('change', function () {
        setBase(controls.base.value, state.kind);
        rememberChoice();
      });
      controls.grid.addEventListener('change', function () {
        state.gridWanted = controls.grid.checked;
        setGrid(controls.grid.checked);
      });
      controls.follow.addEventListener('click', function () {
        setFollow(!state.follow);
        state.followWanted = state.follow;
        // Following the device again means no longer following the replay.
        if (state.follow) replay.follow = false;
        rememberChoice();
      });
      controls.fit.addEventListener('click', function () { fitToTrack(); });
      controls.download.addEventListener('click', function () { openDownload(); });
      return box;
    }
  });
  map.addControl(new LayerControl());

  function updateControls() {
    controls.base.value = state.base;
    controls.kinds.innerHTML = '';
    Object.keys(BASES[state.base].kinds).forEach(function (kind) {
      if (Object.keys(BASES[state.base].kinds).length < 2) return;
      var button = document.createElement('button');
      button.type = 'button';
      button.textContent = KIND_TITLES[kind];
      button.className = kind === state.kind ? 'active' : '';
      button.addEventListener('click', function () {
        setBase(state.base, kind);
        rememberChoice();
      });
      controls.kinds.appendChild(button);
    });
    controls.follow.classList.toggle('active', state.follow);
    controls.download.disabled = BASES[state.base].kinds[state.kind].length === 0;
    controls.download.title = controls.download.disabled ? '无底图时无需下载' : '下载此区域供离线使用';
  }

  // The user moving the map means they want to look elsewhere.
  map.on('dragstart', function () {
    setFollow(false);
    replay.follow = false;
  });

  function trackBounds() {
    flushWaiting();
    var bounds = L.latLngBounds([]);
    state.polylines.forEach(function (line) { bounds.extend(line.getBounds()); });
    state.startPoints.forEach(function (point) { bounds.extend(point); });
    return bounds;
  }

  function fitBounds(bounds) {
    if (!bounds.isValid() || !mapHasArea()) return false;
    map.fitBounds(bounds, { padding: [40, 40], maxZoom: START_ZOOM, animate: false });
    return true;
  }

  // The whole picture: the live track and a replayed one beside it.
  function fitToTrack() {
    return fitBounds(trackBounds().extend(replayBounds()));
  }

  function fitToReplay() {
    return fitBounds(replayBounds());
  }

  // "Download this area for offline use", through the program's bridge.
  var download = { panel: null };
  function tilesBridge() {
    return window.norvikTiles || null;
  }

  function megabytes(bytes) {
    return (bytes / 1048576).toFixed(bytes < 10485760 ? 1 : 0);
  }

  function downloadLayers() {
    return BASES[state.base].kinds[state.kind].slice();
  }

  function downloadArea() {
    var bounds = map.getBounds();
    return [bounds.getWest(), bounds.getSouth(), bounds.getEast(), bounds.getNorth()];
  }

  function buildDownloadPanel() {
    var panel = L.DomUtil.create('div', 'norvik-panel', map.getContainer());
    panel.innerHTML =
      '<div class="panel-title">下载此区域供离线使用</div>' +
      '<div>缩放级别 <select class="zoom-from"></select> 至 <select class="zoom-to"></select></div>' +
      '<div class="download-estimate"></div>' +
      '<div class="download-cache"></div>' +
      '<div class="download-bar" title="绿色：已下载；红色：失败"><span class="bar-fetched"></span>' +
      '<span class="bar-failed"></span></div>' +
      '<div class="download-status"></div>' +
      '<div class="download-reasons"></div>' +
      '<div class="panel-buttons"><button type="button" class="download-start">开始下载</button>' +
      '<button type="button" class="download-retry">重试失败的瓦片</button>' +
      '<button type="button" class="download-cancel">取消下载</button>' +
      '<button type="button" class="download-close">关闭</button></div>';
    L.DomEvent.disableClickPropagation(panel);
    L.DomEvent.disableScrollPropagation(panel);
    download.panel = panel;
    download.from = panel.querySelector('.zoom-from');
    download.to = panel.querySelector('.zoom-to');
    download.estimate = panel.querySelector('.download-estimate');
    download.cache = panel.querySelector('.download-cache');
    download.barFetched = panel.querySelector('.bar-fetched');
    download.barFailed = panel.querySelector('.bar-failed');
    download.status = panel.querySelector('.download-status');
    download.reasons = panel.querySelector('.download-reasons');
    download.start = panel.querySelector('.download-start');
    download.retry = panel.querySelector('.download-retry');
    download.cancel = panel.querySelector('.download-cancel');
    download.requests = 0;
    download.cacheWritable = true;
    download.retry.style.display = 'none';
    download.from.addEventListener('change', estimateDownload);
    download.to.addEventListener('change', estimateDownload);
    download.start.addEventListener('click', startDownload);
    download.retry.addEventListener('click', retryDownload);
    download.cancel.addEventListener('click', function () {
      var bridge = tilesBridge();
      if (bridge) bridge.cancelDownload();
    });
    panel.querySelector('.download-close').addEventListener('click', function () {
      panel.style.display = 'none';
    });
    var bridge = tilesBridge();
    if (bridge) {
      bridge.estimated.connect(showEstimate);
      bridge.cacheStates.connect(showCacheStates);
      bridge.downloadProgress.connect(function (fetched, failed, total, failures) {
        showBar(fetched, failed, total);
        download.status.textContent = '已下载 ' + fetched + ' 张' + (failed > 0 ? '，失败 ' + failed + ' 张' : '') +
          '，共 ' + total + ' 张';
        download.reasons.textContent = failed > 0 ? '失败原因：' + reasonsText(failures) : '';
      });
      bridge.downloadFinished.connect(function (cancelled, fetched, failed, total, failures, retryable) {
        download.running = false;
        download.cancel.disabled = true;
        showBar(fetched, failed, total);
        var counts = '已下载 ' + fetched + ' 张' + (failed > 0 ? '，失败 ' + failed + ' 张：' + failedText(failures) : '');
        download.status.textContent = (cancelled ? '已取消：' : failed > 0 ? '下载结束：' : '下载完成：') + counts;
        download.reasons.textContent = '';
        download.retryable = retryable;
        download.retry.textContent = '重试失败的 ' + retryable + ' 张';
        download.retry.style.display = retryable > 0 ? '' : 'none';
        download.retry.disabled = false;
        L.DomUtil[failed > 0 ? 'addClass' : 'removeClass'](download.status, 'download-failed');
        estimateDownload();
      });
      bridge.configurationChanged.connect(function () {
        if (download.panel.style.display !== 'none') estimateDownload();
      });
    }
  }

  // "拒绝连接" when one reason covers every failure, "拒绝连接 19997、超时 3" otherwise.
  function failedText(failures) {
    if (!failures || failures.length === 0) return '';
    if (failures.length === 1) return failures[0].text;
    return reasonsText(failures);
  }

  function reasonsText(failures) {
    return (failures || []).map(function (failure) { return failure.text + ' ' + failure.count; }).join('、');
  }

  // The bar shows what came in green and what failed in red, each its share of all.
  function showBar(fetched, failed, total) {
    var whole = Math.max(total, 1);
    download.barFetched.style.width = (100 * fetched / whole) + '%';
    download.barFailed.style.width = (100 * failed / whole) + '%';
  }

  function layersNeedingKey() {
    var bridge = tilesBridge();
    var hasKey = bridge && download.configuration ? download.configuration.tiandituKey : false;
    return state.base === 'tianditu' && !hasKey;
  }

  function updateStartButton() {
    var estimate = download.lastEstimate;
    download.start.disabled = download.running || layersNeedingKey() || !download.cacheWritable || !estimate ||
      estimate.tooMany || estimate.missing === 0;
  }

  function showEstimate(request, result) {
    if (request !== download.requests) return;  // an answer to an older choice
    download.lastEstimate = result;
    if (layersNeedingKey()) {
      download.estimate.textContent = '天地图需要密钥：请先在「设置…」中填写天地图密钥，再下载';
    } else if (result.tooMany) {
      download.estimate.textContent = '区域太大：共 ' + result.tiles + ' 张瓦片，请放大地图或减少缩放级别';
    } else {
      download.estimate.textContent = '共 ' + result.tiles + ' 张瓦片，需下载 ' + result.missing + ' 张，约 ' +
        megabytes(result.bytes) + ' MB';
    }
    updateStartButton();
  }

  function showCacheStates(request, states) {
    if (request !== download.cacheRequest) return;
    download.cache.innerHTML = '';
    download.cacheWritable = true;
    states.forEach(function (cacheState) {
      if (cacheState.access !== 'writable') download.cacheWritable = false;
      if (!cacheState.note) return;
      var line = document.createElement('div');
      line.textContent = cacheState.note;
      download.cache.appendChild(line);
      if (cacheState.adoptable) {
        var adopt = document.createElement('button');
        adopt.type = 'button';
        adopt.className = 'download-adopt';
        adopt.textContent = '交由本程序管理此文件';
        adopt.title = '允许本程序在此文件中保存和删除瓦片';
        adopt.addEventListener('click', function () {
          var bridge = tilesBridge();
          if (bridge) bridge.adoptCache(download.cacheRequest, cacheState.layer);
        });
        download.cache.appendChild(adopt);
      }
    });
    updateStartButton();
  }

  // Asks and returns at once: the answers come by signal, the newest counts.
  function estimateDownload() {
    var bridge = tilesBridge();
    if (!bridge) {
      download.estimate.textContent = '离线下载不可用';
      download.start.disabled = true;
      return;
    }
    var from = parseInt(download.from.value, 10), to = parseInt(download.to.value, 10);
    var area = downloadArea();
    download.lastEstimate = null;
    updateStartButton();
    download.estimate.textContent = '正在估算…';
    var request = ++download.requests;
    bridge.configuration(function (configuration) {
      download.configuration = configuration;
      if (request !== download.requests) return;
      bridge.requestEstimate(request, downloadLayers(), area[0], area[1], area[2], area[3], from, to);
    });
  }

  function openDownload() {
    if (!download.panel) buildDownloadPanel();
    download.panel.style.display = 'block';
    var zoom = map.getZoom(), top = BASES[state.base].maxNativeZoom;
    [download.from, download.to].forEach(function (select) {
      select.innerHTML = '';
      for (var z = Math.max(1, zoom - 4); z <= top; z++) {
        var option = document.createElement('option');
        option.value = String(z);
        option.textContent = String(z);
        select.appendChild(option);
      }
    });
    download.from.value = String(Math.min(zoom, top));
    download.to.value = String(Math.min(zoom + 2, top));
    download.cancel.disabled = !download.running;
    if (!download.running) {
      download.status.textContent = '';
      download.reasons.textContent = '';
      download.retry.style.display = 'none';
      showBar(0, 0, 1);
    }
    var bridge = tilesBridge();
    if (bridge) {
      download.cacheRequest = (download.cacheRequest || 0) + 1;
      bridge.requestCacheStates(download.cacheRequest, downloadLayers());
    }
    estimateDownload();
  }

  function startDownload() {
    var bridge = tilesBridge();
    if (!bridge || download.running) return;
    var area = downloadArea();
    download.running = true;
    download.start.disabled = true;
    download.retry.style.display = 'none';
    download.status.textContent = '正在查找需下载的瓦片…';
    L.DomUtil.removeClass(download.status, 'download-failed');
    showBar(0, 0, 1);
    bridge.startDownload(downloadLayers(), area[0], area[1], area[2], area[3],
      parseInt(download.from.value, 10), parseInt(download.to.value, 10), function (started) {
        download.running = started;
        download.cancel.disabled = !started;
        if (!started) download.status.textContent = '无法开始下载';
        updateStartButton();
      });
  }

  function retryDownload() {
    var bridge = tilesBridge();
    if (!bridge || download.running) return;
    download.running = true;
    download.retry.disabled = true;
    download.start.disabled = true;
    L.DomUtil.removeClass(download.status, 'download-failed');
    bridge.retryDownload(function (started) {
      download.running = started;
      download.cancel.disabled = !started;
      if (started) download.retry.style.display = 'none';
      else download.retry.disabled = false;
      updateStartButton();
    });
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
    state.heading = null;
    showDevice();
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
    state.heading = null;
    showDevice();
    // A new track: the map follows it until the user looks elsewhere, unless
    // they turned following off themselves.
    setFollow(state.followWanted);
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
      showDevice();
    }
    if (!sameSpot(from, to)) state.heading = bearing(from, to);
    state.last = to;
    state.segments++;
    if (firstDrawing && state.follow) {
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
    var before = points[points.length - 2];
    state.last = points[points.length - 1];
    if (!sameSpot(before, state.last)) state.heading = bearing(before, state.last);
    showDevice();
    keepInSight(state.last, before);
  };

  window.showInfo = function showInfo(text) {
    return 'showInfo: ' + text;
  };

  // The map's own controls, also callable by the program.

  // Hemisphere letters of the positions that follow: "W" and "S" draw them
  // negative, anything else as they are.
  window.set_hemisphere = function set_hemisphere(longitudeLetter, latitudeLetter) {
    state.longitudeSign = String(longitudeLetter).trim().toUpperCase() === 'W' ? -1 : 1;
    state.latitudeSign = String(latitudeLetter).trim().toUpperCase() === 'S' ? -1 : 1;
  };

  // Fits the view to the whole track, or with "replay" to the replayed
  // track alone; "1" when there was a track to fit.
  window.fit_to_track = function fit_to_track(which) {
    setFollow(false);
    return (which === 'replay' ? fitToReplay() : fitToTrack()) ? '1' : '0';
  };

  window.set_follow = function set_follow(on) {
    setFollow(on === '1' || on === 'true');
  };

  // provider: baidu, gaode, tianditu, osm or none; kind: road or satellite.
  window.set_base_layer = function set_base_layer(provider, kind) {
    setBase(String(provider), String(kind || 'road'));
    return state.base + '/' + state.kind;
  };

  window.set_grid = function set_grid(on) {
    state.gridWanted = on === '1' || on === 'true';
    setGrid(state.gridWanted);
  };

  setBase(initialBase, 'road');

  // What the user chose on this map last time (layer, follow) comes back
  // once the program's bridge is up, unless they have chosen again since.
  // A pan that turns following off is not a choice to keep.
  function rememberChoice() {
    state.userChose = true;
    var bridge = tilesBridge();
    if (bridge) bridge.rememberView(initialBase, state.base, state.kind, state.followWanted);
  }

  function applyRemembered() {
    var bridge = tilesBridge();
    if (!bridge || state.userChose) return;
    bridge.rememberedView(initialBase, function (view) {
      if (state.userChose || !view) return;
      if (view.base && BASES[view.base]) setBase(view.base, view.kind);
      if (typeof view.follow === 'boolean') {
        state.followWanted = view.follow;
        setFollow(view.follow);
      }
      updateControls();
    });
  }
  if (tilesBridge()) applyRemembered();
  else window.addEventListener('norviktilesready', applyRemembered);

  // What the program has to tell about its tile cache (a damaged file moved
  // aside, a full disk), each shown once until closed.
  var messages = L.DomUtil.create('div', 'norvik-messages', map.getContainer());
  L.DomEvent.disableClickPropagation(messages);
  function showMessage(text) {
    var line = L.DomUtil.create('div', 'norvik-message', messages);
    var words = L.DomUtil.create('span', '', line);
    words.textContent = text;
    var close = L.DomUtil.create('button', 'message-close', line);
    close.type = 'button';
    close.title = '关闭';
    close.textContent = '×';
    close.addEventListener('click', function () { line.remove(); });
  }
  function listenForMessages() {
    var bridge = tilesBridge();
    if (!bridge) return;
    bridge.notice.connect(showMessage);
    bridge.pendingNotices(function (texts) { texts.forEach(showMessage); });
  }
  if (tilesBridge()) listenForMessages();
  else window.addEventListener('norviktilesready', listenForMessages);

  // The page's other scripts (sections.js) draw on the same map.
  Object.defineProperty(window, 'norvikLeafletMap', { value: map });

  function pair(latlng) {
    return [latlng.lng, latlng.lat];
  }

  // For the program's tests: what is drawn, read without going through the
  // page functions.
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
          zoom: map.getZoom(),
          follow: state.follow,
          base: state.base,
          kind: state.kind,
          crs: map.options.crs.code,
          grid: state.gridShown,
          gridLines: grid.getLayers().length,
          tileLayers: baseTiles.getLayers().map(function (layer) { return layer.options.layerName; }),
          device: state.last ? { position: pair(state.last), heading: state.heading } : null,
          trackInView: state.polylines.length > 0 && mapHasArea() && map.getBounds().contains(trackBounds())
        };
      },
      viewArea: function () {
        return downloadArea();
      },
      containerPointOfStart: function () {
        var at = state.startPoints[state.startPoints.length - 1];
        return at ? map.latLngToContainerPoint(at) : null;
      },
      // Where a WGS-84 position lies on the current base at a zoom: the tile
      // in the provider's numbering and the pixel inside it.
      tileOf: function (lng, lat, zoom) {
        var point = map.project(L.latLng(lat, lng), zoom);
        var column = Math.floor(point.x / 256), row = Math.floor(point.y / 256);
        return {
          x: column,
          y: map.options.crs === baiduCrs ? -row - 1 : row,
          pixelX: point.x - column * 256,
          pixelY: point.y - row * 256
        };
      }
    })
  });

  // The operator's marks: a ring with its label on a layer of its own, which
  // clearing the track leaves alone. Called as add_mark(longitude, latitude,
  // label) with the same coordinate texts as the track. Where labels would
  // overlap, only the first of them stays shown; the others show while the
  // pointer is on their ring, and come back as the map is zoomed in. A click
  // on a ring tells the program which mark it is (norvikMarkClicks).
  var MARK_STYLE = { radius: 7, color: '#1f4e9c', weight: 2, fillColor: '#ffd43b', fillOpacity: 0.9 };
  var marks = L.featureGroup().addTo(map);
  var markList = [];

  function labelBox(mark) {
    // Measured from the text: a hidden label has no size of its own.
    var text = mark.getTooltip() ? mark.getTooltip().getContent().textContent : '';
    var at = map.latLngToContainerPoint(mark.getLatLng());
    var width = text.length * 13 + 14;
    var height = 22;
    return { left: at.x - width / 2, right: at.x + width / 2, top: at.y - 8 - height, bottom: at.y - 8 };
  }

  function overlaps(a, b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  }

  function declutterLabels() {
    if (!mapHasArea()) return;
    var placed = [];
    markList.forEach(function (mark) {
      var element = mark.getTooltip() && mark.getTooltip().getElement();
      if (!element) return;
      var box = labelBox(mark);
      var crowded = placed.some(function (other) { return overlaps(box, other); });
      mark.crowded = crowded;
      element.classList.toggle('norvik-mark-hidden', crowded && !mark.hovered);
      if (!crowded) placed.push(box);
    });
  }
  map.on('zoomend moveend resize', declutterLabels);

  window.add_mark = function add_mark(longitude, latitude, label) {
    record('add_mark', arguments);
    var at = position(longitude, latitude);
    if (!at) return;
    // The label is typed by the operator: shown as text, never as markup.
    var text = document.createElement('span');
    text.textContent = typeof label === 'string' ? label : '';
    var index = markList.length;
    var mark = L.circleMarker(at, MARK_STYLE)
      .bindTooltip(text, { permanent: true, direction: 'top', offset: [0, -8], className: 'norvik-mark-label' })
      .addTo(marks);
    mark.on('mouseover', function () {
      mark.hovered = true;
      var element = mark.getTooltip().getElement();
      if (element) element.classList.remove('norvik-mark-hidden');
    });
    mark.on('mouseout', function () {
      mark.hovered = false;
      var element = mark.getTooltip().getElement();
      if (element && mark.crowded) element.classList.add('norvik-mark-hidden');
    });
    mark.on('click', function (event) {
      // A click meant for a pick on the map is the pick's.
      if (window.norvikSections && window.norvikSections.snapshot().picking !== null) return;
      L.DomEvent.stop(event);
      if (window.norvikMarkClicks) window.norvikMarkClicks.clicked(index);
    });
    markList.push(mark);
    declutterLabels();
  };

  // Takes every mark off the map, before they are drawn again as they now are.
  window.clear_marks = function clear_marks() {
    record('clear_marks', arguments);
    marks.clearLayers();
    markList = [];
  };

  // A replayed log: a layer of its own in a colour of its own, which
  // clearing the live track leaves alone, so positioning started during a
  // replay keeps the replay's start pin. Points come as JSON arrays of
  // [longitude, latitude] texts, optionally followed by the hemisphere
  // letters of the row ("W" and "S" draw negative).
  var REPLAY_STYLE = { color: '#6a3d9a', weight: 3, opacity: 0.85, interactive: false };
  var replayLayer = L.featureGroup().addTo(map);
  var replay = { start: null, polylines: [], current: null, currentPoints: 0, last: null, points: 0, follow: true };

  function replayPosition(item) {
    if (!Array.isArray(item)) return null;
    var lng = coordinate(item[0], 180, String(item[2] || '').trim().toUpperCase() === 'W' ? -1 : 1);
    var lat = coordinate(item[1], 90, String(item[3] || '').trim().toUpperCase() === 'S' ? -1 : 1);
    return isNaN(lng) || isNaN(lat) ? null : L.latLng(lat, lng);
  }

  function replayBounds() {
    var bounds = L.latLngBounds([]);
    replay.polylines.forEach(function (line) { bounds.extend(line.getBounds()); });
    if (replay.start) bounds.extend(replay.start);
    return bounds;
  }

  // The replay is followed only while no live track is drawn, which the
  // view follows instead, and until the user moves the map.
  // Unless the program asked to follow the replay, which then also stops
  // following the live device.
  var replayFollowAsked = false;
  function keepReplayInSight(latlng) {
    if ((state.last && !replayFollowAsked) || !replay.follow || !mapHasArea() ||
        map.getBounds().pad(-0.1).contains(latlng)) return;
    map.panTo(latlng, { animate: false });
  }

  window.clear_replay = function clear_replay() {
    record('clear_replay', arguments);
    replayLayer.clearLayers();
    replay = { start: null, polylines: [], current: null, currentPoints: 0, last: null, points: 0, follow: true };
  };

  // "1": the view follows the replay, not the live device; "0": it follows
  // the replay only while no live track is drawn. Either way the live device
  // is no longer followed.
  window.set_replay_follow = function set_replay_follow(on) {
    record('set_replay_follow', arguments);
    replayFollowAsked = on === '1' || on === 'true';
    if (replayFollowAsked) replay.follow = true;
    setFollow(false);
    if (replayFollowAsked && replay.last && mapHasArea()) map.panTo(replay.last, { animate: false });
  };

  window.set_replay_start = function set_replay_start(longitude, latitude, longitudeLetter, latitudeLetter) {
    record('set_replay_start', arguments);
    var at = replayPosition([longitude, latitude, longitudeLetter, latitudeLetter]);
    if (!at) return;
    var icon = L.divIcon({ className: 'replay-start', html: '<div></div>', iconSize: [18, 18], iconAnchor: [9, 18] });
    L.marker(at, { icon: icon, title: 'replay start', keyboard: false, interactive: false, zIndexOffset: 500 })
      .addTo(replayLayer);
    replay.start = at;
    replay.last = at;
    replay.current = null;
    replay.points = 1;
    if (!state.last || (replayFollowAsked && replay.follow)) map.setView(at, START_ZOOM, { animate: false });
  };

  // Continues the replayed line from its last point; one call carries any
  // number of points, held in polylines of bounded length.
  window.add_replay_points = function add_replay_points(pointsText) {
    record('add_replay_points', [String(pointsText).length > 200 ? '…' : pointsText]);
    var parsed = JSON.parse(pointsText);
    if (!Array.isArray(parsed)) throw new TypeError('add_replay_points takes an array of points');
    var points = [];
    parsed.forEach(function (item) {
      var at = replayPosition(item);
      if (at) points.push(at);
    });
    if (points.length === 0) return;
    if (!replay.last) {
      replay.last = points.shift();
      replay.points++;
      if (points.length === 0) return;
    }
    var from = 0;
    if (replay.current && replay.currentPoints < CHUNK_POINTS) {
      var room = Math.min(CHUNK_POINTS - replay.currentPoints, points.length);
      replay.current.setLatLngs(replay.current.getLatLngs().concat(points.slice(0, room)));
      replay.currentPoints += room;
      from = room;
    }
    var previous = from > 0 ? points[from - 1] : replay.last;
    while (from < points.length) {
      var chunk = [previous].concat(points.slice(from, from + CHUNK_POINTS - 1));
      replay.current = L.polyline(chunk, REPLAY_STYLE).addTo(replayLayer);
      replay.polylines.push(replay.current);
      replay.currentPoints = chunk.length;
      from += chunk.length - 1;
      previous = chunk[chunk.length - 1];
    }
    replay.points += points.length;
    replay.last = points[points.length - 1];
    keepReplayInSight(replay.last);
  };

  // The point a chart's cursor stands on. Letters as for the replay; without
  // them the position is drawn as the live track's are.
  var cursorMarker = null;
  window.show_cursor = function show_cursor(longitude, latitude, longitudeLetter, latitudeLetter) {
    record('show_cursor', arguments);
    var at = longitudeLetter === undefined && latitudeLetter === undefined ? position(longitude, latitude)
      : replayPosition([longitude, latitude, longitudeLetter, latitudeLetter]);
    if (!at) return;
    if (!cursorMarker) {
      cursorMarker = L.circleMarker(at, { radius: 8, color: '#111', weight: 2, fillColor: '#00bcd4', fillOpacity: 0.9,
        interactive: false }).addTo(map);
    } else {
      cursorMarker.setLatLng(at);
    }
    if (mapHasArea() && !map.getBounds().contains(at)) map.panTo(at, { animate: false });
  };

  window.hide_cursor = function hide_cursor() {
    record('hide_cursor', arguments);
    if (cursorMarker) cursorMarker.remove();
    cursorMarker = null;
  };

  Object.defineProperty(window, 'norvikReplay', {
    value: Object.freeze({
      snapshot: function () {
        return {
          start: replay.start ? pair(replay.start) : null,
          points: replay.points,
          polylines: replay.polylines.length,
          line: replay.polylines.map(function (line) { return line.getLatLngs().map(pair); }),
          colour: REPLAY_STYLE.color,
          cursor: cursorMarker ? pair(cursorMarker.getLatLng()) : null,
          inView: replay.polylines.length > 0 && mapHasArea() && map.getBounds().contains(replayBounds())
        };
      }
    })
  });

  Object.defineProperty(window, 'norvikMarks', {
    value: Object.freeze({
      snapshot: function () {
        return markList.map(function (mark) {
          var element = mark.getTooltip().getElement();
          return { position: pair(mark.getLatLng()), label: mark.getTooltip().getContent().textContent,
            labelShown: !!element && !element.classList.contains('norvik-mark-hidden'), hovered: !!mark.hovered };
        });
      }
    })
  });
})();
