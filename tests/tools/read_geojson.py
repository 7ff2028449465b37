"""Reads a GeoJSON export with Python's json module, validates it against the
schema beside this script and prints one line per position:
kind,name,longitude,latitude,time,depth (time and depth empty when absent)."""
import json
import pathlib
import sys

import jsonschema

schema = json.loads((pathlib.Path(__file__).parent / "geojson.schema.json").read_text(encoding="utf-8"))
with open(sys.argv[1], encoding="utf-8") as file:
    document = json.load(file)
jsonschema.validate(document, schema)

def text(value):
    return "" if value is None else str(value)

for feature in document["features"]:
    geometry = feature["geometry"]
    properties = feature["properties"] or {}
    if geometry["type"] == "LineString":
        times = properties.get("coordTimes") or [None] * len(geometry["coordinates"])
        depths = properties.get("depths") or [None] * len(geometry["coordinates"])
        if len(times) != len(geometry["coordinates"]) or len(depths) != len(geometry["coordinates"]):
            sys.exit("per-point properties do not match the coordinates")
        for position, time, depth in zip(geometry["coordinates"], times, depths):
            print(",".join([properties.get("kind", ""), properties.get("name", ""), repr(position[0]),
                            repr(position[1]), text(time), text(depth)]))
    else:
        position = geometry["coordinates"]
        time = properties.get("time") or properties.get("start")
        print(",".join([properties.get("kind", ""), properties.get("name", ""), repr(position[0]),
                        repr(position[1]), text(time), text(properties.get("depth"))]))
