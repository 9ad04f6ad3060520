"""Fine local grids for the region tables: cell centres inside outlines, coast fill."""
import math

from build_china_index import feature_rings, rasterize


def fill_grid(features_with_index, lat_min, lon_min, step, rows, cols):
    """features_with_index: (feature, name index) in priority order; -1 marks no name."""
    table = [-1] * (rows * cols)
    for feat, idx in features_with_index:
        for r, c in sorted(set(rasterize(feature_rings(feat["geometry"]), lat_min, lon_min, step, rows, cols))):
            if table[r * cols + c] < 0:
                table[r * cols + c] = idx
    return table


def grow_coast(table, rows, cols, passes=1):
    """A sea cell next to land takes the land's name, so a point on the shore whose
    cell centre lies offshore still gets its place. Neighbours are tried N, S, W, E."""
    for _ in range(passes):
        src = list(table)
        for r in range(rows):
            base = r * cols
            for c in range(cols):
                if src[base + c] >= 0:
                    continue
                for rr, cc in ((r + 1, c), (r - 1, c), (r, c - 1), (r, c + 1)):
                    if 0 <= rr < rows and 0 <= cc < cols and src[rr * cols + cc] >= 0:
                        table[base + c] = src[rr * cols + cc]
                        break
    return table


def shape(lat0, lat1, lon0, lon1, step):
    return int(math.ceil(round((lat1 - lat0) / step, 6))), int(math.ceil(round((lon1 - lon0) / step, 6)))
