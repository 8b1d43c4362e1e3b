"""A small subset of the VSP3 file format: geometries, their parameter groups, cross-section
surfaces and sections. Reading issues new ids, as OpenVSP does."""
import xml.etree.ElementTree as ET

import numpy as np

from ._state import Geom, Parm, XSec, XSecSurf


def _numbers(values):
    return " ".join(repr(float(v)) for v in values)


def _parse_numbers(text):
    return [float(v) for v in (text or "").split()]


def _parm_container(parent, obj_id, groups, name=None):
    container = ET.SubElement(parent, "ParmContainer")
    ET.SubElement(container, "ID").text = obj_id
    if name is not None:
        ET.SubElement(container, "Name").text = name
    for parm in groups:
        group = container.find(parm.group)
        if group is None:
            group = ET.SubElement(container, parm.group)
        ET.SubElement(group, parm.name, Value=repr(parm.value), ID=parm.id)
    return container


def write(geoms, path):
    root = ET.Element("Vsp_Geometry")
    ET.SubElement(root, "Version").text = "5"
    vehicle = ET.SubElement(root, "Vehicle")
    for geom in geoms:
        g = ET.SubElement(vehicle, "Geom")
        _parm_container(g, geom.id, geom.parms.values(), geom.name)
        ET.SubElement(ET.SubElement(g, "GeomBase"), "TypeName").text = geom.type_name
        for surf in geom.surfs:
            s = ET.SubElement(g, "XSecSurf")
            _parm_container(s, surf.id, [])
            for xsec in surf.xsecs:
                x = ET.SubElement(s, "XSec")
                _parm_container(x, xsec.id, [])
                curve = ET.SubElement(x, "XSecCurve")
                _parm_container(curve, xsec.id + "_C", xsec.curve.parms.values())
                ET.SubElement(ET.SubElement(curve, "XSecCurve"), "Type").text = str(xsec.curve.shape)
                if xsec.curve.points is not None:
                    points = ET.SubElement(curve, "FileAirfoil")
                    ET.SubElement(points, "X").text = _numbers(xsec.curve.points[:, 0])
                    ET.SubElement(points, "Y").text = _numbers(xsec.curve.points[:, 1])
                if xsec.curve.cst is not None:
                    upper, lower, upper_te, lower_te = xsec.curve.cst
                    cst = ET.SubElement(curve, "CST")
                    ET.SubElement(cst, "Upper", TE=repr(upper_te)).text = _numbers(upper)
                    ET.SubElement(cst, "Lower", TE=repr(lower_te)).text = _numbers(lower)
    ET.indent(root)
    ET.ElementTree(root).write(path, encoding="utf-8", xml_declaration=True)


def _read_parms(container, state, add):
    for group in container:
        if group.tag in ("ID", "Name"):
            continue
        for parm in group:
            add(state, group.tag, parm.tag, float(parm.get("Value")))


def read(path, state):
    """The geometries of a VSP3 file, with new ids. Raises OSError or ValueError (the XML
    parser's errors included) for a file it cannot use."""
    root = ET.parse(path).getroot()
    if root.tag != "Vsp_Geometry":
        raise ValueError("not a VSP3 file")
    geoms = []
    for g in root.iterfind("Vehicle/Geom"):
        container = g.find("ParmContainer")
        geom = Geom(state, container.findtext("Name", ""), g.findtext("GeomBase/TypeName", ""))
        _read_parms(container, state, lambda st, grp, name, v: geom.add_parm(st, grp, name, v))
        for s in g.iterfind("XSecSurf"):
            surf = XSecSurf(state)
            for x in s.iterfind("XSec"):
                shape = int(x.findtext("XSecCurve/XSecCurve/Type"))
                xsec = XSec(state, None)
                xsec.curve.shape = shape
                curve_parms = x.find("XSecCurve/ParmContainer")
                for group in curve_parms:
                    if group.tag == "ID":
                        continue
                    for parm in group:
                        xsec.curve.parms[parm.tag] = Parm(
                            state, group.tag, parm.tag, float(parm.get("Value"))
                        )
                if x.find("XSecCurve/FileAirfoil") is not None:
                    xs = _parse_numbers(x.findtext("XSecCurve/FileAirfoil/X"))
                    ys = _parse_numbers(x.findtext("XSecCurve/FileAirfoil/Y"))
                    xsec.curve.points = np.column_stack([xs, ys])
                cst = x.find("XSecCurve/CST")
                if cst is not None:
                    upper, lower = cst.find("Upper"), cst.find("Lower")
                    xsec.curve.cst = (
                        _parse_numbers(upper.text),
                        _parse_numbers(lower.text),
                        float(upper.get("TE")),
                        float(lower.get("TE")),
                    )
                surf.xsecs.append(xsec)
            geom.surfs.append(surf)
        geoms.append(geom)
    return geoms
