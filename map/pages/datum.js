// The providers' datums for the map pages: WGS-84 positions to GCJ-02
// (Gaode) and BD-09 with Baidu's own Mercator (Baidu). The same formulas as
// the program's map/tiles/datum.cpp, checked against the same reference
// table; outside the shifted rectangle positions are left as they are.
(function () {
  'use strict';

  var PI = Math.PI;
  var KRASOVSKY_MAJOR_AXIS = 6378245.0;
  var KRASOVSKY_ECCENTRICITY_SQUARED = 0.00669342162296594323;
  var BAIDU_TURN = PI * 3000.0 / 180.0;

  function insideShiftedArea(lng, lat) {
    return lng >= 72.004 && lng <= 137.8347 && lat >= 0.8293 && lat <= 55.8271;
  }

  function latitudeOffset(x, y) {
    var offset = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * Math.sqrt(Math.abs(x));
    offset += (20.0 * Math.sin(6.0 * x * PI) + 20.0 * Math.sin(2.0 * x * PI)) * 2.0 / 3.0;
    offset += (20.0 * Math.sin(y * PI) + 40.0 * Math.sin(y / 3.0 * PI)) * 2.0 / 3.0;
    offset += (160.0 * Math.sin(y / 12.0 * PI) + 320.0 * Math.sin(y * PI / 30.0)) * 2.0 / 3.0;
    return offset;
  }

  function longitudeOffset(x, y) {
    var offset = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * Math.sqrt(Math.abs(x));
    offset += (20.0 * Math.sin(6.0 * x * PI) + 20.0 * Math.sin(2.0 * x * PI)) * 2.0 / 3.0;
    offset += (20.0 * Math.sin(x * PI) + 40.0 * Math.sin(x / 3.0 * PI)) * 2.0 / 3.0;
    offset += (150.0 * Math.sin(x / 12.0 * PI) + 300.0 * Math.sin(x / 30.0 * PI)) * 2.0 / 3.0;
    return offset;
  }

  function gcjShift(lng, lat) {
    var x = lng - 105.0, y = lat - 35.0;
    var latitude = lat * PI / 180.0;
    var sine = Math.sin(latitude);
    var magic = 1.0 - KRASOVSKY_ECCENTRICITY_SQUARED * sine * sine;
    var root = Math.sqrt(magic);
    var meridianRadius = KRASOVSKY_MAJOR_AXIS * (1.0 - KRASOVSKY_ECCENTRICITY_SQUARED) / (magic * root);
    var parallelRadius = KRASOVSKY_MAJOR_AXIS / root * Math.cos(latitude);
    return [longitudeOffset(x, y) * 180.0 / (parallelRadius * PI), latitudeOffset(x, y) * 180.0 / (meridianRadius * PI)];
  }

  function wgs84ToGcj02(lng, lat) {
    if (!insideShiftedArea(lng, lat)) return [lng, lat];
    var shift = gcjShift(lng, lat);
    return [lng + shift[0], lat + shift[1]];
  }

  // Steps back by the forward error until it is far below a millimetre.
  function invert(forward, x, y, tolerance, start) {
    var guess = start || [x, y];
    for (var round = 0; round < 30; round++) {
      var there = forward(guess[0], guess[1]);
      var errorX = there[0] - x, errorY = there[1] - y;
      guess = [guess[0] - errorX, guess[1] - errorY];
      if (Math.abs(errorX) < tolerance && Math.abs(errorY) < tolerance) break;
    }
    return guess;
  }

  function gcj02ToWgs84(lng, lat) {
    if (!insideShiftedArea(lng, lat)) return [lng, lat];
    // Near the rectangle's edge a guess may fall outside it; the search
    // follows the shift itself there, as the provider's positions do.
    return invert(function (x, y) {
      var shift = gcjShift(x, y);
      return [x + shift[0], y + shift[1]];
    }, lng, lat, 1e-11);
  }

  function gcj02ToBd09(lng, lat) {
    var radius = Math.sqrt(lng * lng + lat * lat) + 0.00002 * Math.sin(lat * BAIDU_TURN);
    var angle = Math.atan2(lat, lng) + 0.000003 * Math.cos(lng * BAIDU_TURN);
    return [radius * Math.cos(angle) + 0.0065, radius * Math.sin(angle) + 0.006];
  }

  function bd09ToGcj02(lng, lat) {
    var x = lng - 0.0065, y = lat - 0.006;
    var radius = Math.sqrt(x * x + y * y) - 0.00002 * Math.sin(y * BAIDU_TURN);
    var angle = Math.atan2(y, x) - 0.000003 * Math.cos(x * BAIDU_TURN);
    // The usual closed form is off by up to a decimetre; refined from there.
    return invert(gcj02ToBd09, lng, lat, 1e-11, [radius * Math.cos(angle), radius * Math.sin(angle)]);
  }

  // Baidu's Mercator: one polynomial per band of latitude, widest first; the
  // last number of a row divides |y|.
  var LATITUDE_BANDS = [75, 60, 45, 30, 15, 0];
  var PLANE_BANDS = [12890594.86, 8362377.87, 5591021, 3481989.83, 1678043.12, 0];
  var DEGREES_TO_PLANE = [
    [-0.0015702102444, 111320.7020616939, 1704480524535203, -10338987376042340, 26112667856603880,
      -35149669176653700, 26595700718403920, -10725012454188240, 1800819912950474, 82.5],
    [0.0008277824516172526, 111320.7020463578, 647795574.6671607, -4082003173.641316, 10774905663.51142,
      -15171875531.51559, 12053065338.62167, -5124939663.577472, 913311935.9512032, 67.5],
    [0.00337398766765, 111320.7020202162, 4481351.045890365, -23393751.19931662, 79682215.47186455,
      -115964993.2797253, 97236711.15602145, -43661946.33752821, 8477230.501135234, 52.5],
    [0.00220636496208, 111320.7020209128, 51751.86112841131, 3796837.749470245, 992013.7397791013,
      -1221952.21711287, 1340652.697009075, -620943.6990984312, 144416.9293806241, 37.5],
    [-0.0003441963504368392, 111320.7020576856, 278.2353980772752, 2485758.690035394, 6070.750963243378,
      54821.18345352118, 9540.606633304236, -2710.55326746645, 1405.483844121726, 22.5],
    [-0.0003218135878613132, 111320.7020701615, 0.00369383431289, 823725.6402795718, 0.46104986909093,
      2351.343141331292, 1.58060784298199, 8.77738589078284, 0.37238884252424, 7.45]
  ];
  var PLANE_TO_DEGREES = [
    [1.410526172116255e-8, 0.00000898305509648872, -1.9939833816331, 200.9824383106796, -187.2403703815547,
      91.6087516669843, -23.38765649603339, 2.57121317296198, -0.03801003308653, 17337981.2],
    [-7.435856389565537e-9, 0.000008983055097726239, -0.78625201886289, 96.32687599759846, -1.85204757529826,
      -59.36935905485877, 47.40033549296737, -16.50741931063887, 2.28786674699375, 10260144.86],
    [-3.030883460898826e-8, 0.00000898305509983578, 0.30071316287616, 59.74293618442277, 7.357984074871,
      -25.38371002664745, 13.45380521110908, -3.29883767235584, 0.32710905363475, 6856817.37],
    [-1.981981304930552e-8, 0.000008983055099779535, 0.03278182852591, 40.31678527705744, 0.65659298677277,
      -4.44255534477492, 0.85341911805263, 0.12923347998204, -0.04625736007561, 4482777.06],
    [3.09191371068437e-9, 0.000008983055096812155, 0.00006995724062, 23.10934304144901, -0.00023663490511,
      -0.6321817810242, -0.00663494467273, 0.03430082397953, -0.00466043876332, 2555164.4],
    [2.890871144776878e-9, 0.000008983055095805407, -3.068298e-8, 7.47137025468032, -0.00000353937994,
      -0.02145144861037, -0.00001234426596, 0.00010322952773, -0.00000323890364, 826088.5]
  ];

  function applyBand(x, y, band) {
    var t = Math.abs(y) / band[9];
    var along = band[0] + band[1] * Math.abs(x);
    var across = band[2];
    for (var i = 3; i <= 8; i++) across += band[i] * Math.pow(t, i - 2);
    return [x < 0 ? -along : along, y < 0 ? -across : across];
  }

  function bd09ToBaiduMercator(lng, lat) {
    var band = DEGREES_TO_PLANE[DEGREES_TO_PLANE.length - 1];
    for (var i = 0; i < LATITUDE_BANDS.length; i++) {
      if (Math.abs(lat) > LATITUDE_BANDS[i]) {
        band = DEGREES_TO_PLANE[i];
        break;
      }
    }
    return applyBand(lng, lat, band);
  }

  function baiduMercatorToBd09(x, y) {
    var band = PLANE_TO_DEGREES[PLANE_TO_DEGREES.length - 1];
    for (var i = 0; i < PLANE_BANDS.length; i++) {
      if (Math.abs(y) >= PLANE_BANDS[i]) {
        band = PLANE_TO_DEGREES[i];
        break;
      }
    }
    var guess = applyBand(x, y, band);
    // Newton steps on the forward polynomial make this its exact inverse.
    var step = 1e-6;
    for (var round = 0; round < 8; round++) {
      var there = bd09ToBaiduMercator(guess[0], guess[1]);
      var errorX = there[0] - x, errorY = there[1] - y;
      if (Math.abs(errorX) < 1e-6 && Math.abs(errorY) < 1e-6) break;
      var perLongitude = (bd09ToBaiduMercator(guess[0] + step, guess[1])[0] - there[0]) / step;
      var perLatitude = (bd09ToBaiduMercator(guess[0], guess[1] + step)[1] - there[1]) / step;
      if (perLongitude === 0 || perLatitude === 0) break;
      guess = [guess[0] - errorX / perLongitude, guess[1] - errorY / perLatitude];
    }
    return guess;
  }

  window.norvikDatum = Object.freeze({
    insideShiftedArea: insideShiftedArea,
    wgs84ToGcj02: wgs84ToGcj02,
    gcj02ToWgs84: gcj02ToWgs84,
    gcj02ToBd09: gcj02ToBd09,
    bd09ToGcj02: bd09ToGcj02,
    wgs84ToBd09: function (lng, lat) {
      var gcj = wgs84ToGcj02(lng, lat);
      return gcj02ToBd09(gcj[0], gcj[1]);
    },
    bd09ToWgs84: function (lng, lat) {
      var gcj = bd09ToGcj02(lng, lat);
      return gcj02ToWgs84(gcj[0], gcj[1]);
    },
    bd09ToBaiduMercator: bd09ToBaiduMercator,
    baiduMercatorToBd09: baiduMercatorToBd09
  });
})();
