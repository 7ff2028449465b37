"""Prints the depth of every track point of a GPX file, read with Python's
XML parser from Garmin's track point extension; an empty line for none."""
import sys
import xml.etree.ElementTree as ElementTree

namespaces = {
    "gpx": "http://www.topografix.com/GPX/1/1",
    "tpx": "http://www.garmin.com/xmlschemas/TrackPointExtension/v1",
}
root = ElementTree.parse(sys.argv[1]).getroot()
if root.tag != "{http://www.topografix.com/GPX/1/1}gpx" or root.get("version") != "1.1":
    sys.exit("not a GPX 1.1 document")
for point in root.iterfind(".//gpx:trk/gpx:trkseg/gpx:trkpt", namespaces):
    depth = point.find("gpx:extensions/tpx:TrackPointExtension/tpx:depth", namespaces)
    print("" if depth is None else depth.text)
