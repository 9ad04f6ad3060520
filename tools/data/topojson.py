"""Minimal TopoJSON reader: objects to GeoJSON-like features (lists of rings)."""


def decode_arcs(topo):
    tr = topo.get("transform")
    arcs = []
    for arc in topo["arcs"]:
        pts, x, y = [], 0, 0
        for p in arc:
            if tr:
                x, y = x + p[0], y + p[1]
                pts.append([x * tr["scale"][0] + tr["translate"][0], y * tr["scale"][1] + tr["translate"][1]])
            else:
                pts.append([p[0], p[1]])
        arcs.append(pts)
    return arcs


def _ring(arcs, idxs):
    out = []
    for i in idxs:
        pts = arcs[i] if i >= 0 else arcs[~i][::-1]
        out.extend(pts if not out else pts[1:])  # consecutive arcs share their joining point
    return out


def features(topo, obj_name=None):
    arcs = decode_arcs(topo)
    obj = topo["objects"][obj_name] if obj_name else next(iter(topo["objects"].values()))
    out = []
    for g in obj["geometries"]:
        if g.get("type") == "Polygon":
            polys = [g["arcs"]]
        elif g.get("type") == "MultiPolygon":
            polys = g["arcs"]
        else:
            continue
        rings = [_ring(arcs, r) for poly in polys for r in poly]
        out.append({"type": "Feature", "properties": g.get("properties") or {}, "id": g.get("id"),
                    "geometry": {"type": "MultiPolygon", "coordinates": [[r] for r in rings]}})
    return out
