@tool
extends "res://addons/ironquay/import/scene_importer.gd"
## .wmo as a scene. A root file brings its groups (the group files beside it, or in the client's archives),
## each a mesh with its batches' materials and its liquid, and the doodads of a doodad set (the default set,
## 0) as instances of the models they name. A group file alone is a scene of that group, its materials
## taken from its root beside it when there is one.


## Group files are named after their root: ROOT_000.wmo, ROOT_001.wmo, …
const GROUP_SUFFIX := "_%03d.wmo"
const GROUP_DIGITS := 3
## Group numbers have three digits.
const MAX_GROUP := 999


func _get_importer_name() -> String:
	return "ironquay.wmo"


func _get_visible_name() -> String:
	return "Scene (WMO world object)"


func _get_recognized_extensions() -> PackedStringArray:
	return PackedStringArray(["wmo"])


## After the models its doodads place.
func _get_import_order() -> int:
	return ResourceImporter.IMPORT_ORDER_SCENE + 1


func _get_import_options(_path: String, _preset_index: int) -> Array[Dictionary]:
	return [
		{"name": "doodads/set", "default_value": 0, "property_hint": PROPERTY_HINT_RANGE, "hint_string": "-1,65535,1"},
	]


func _import(source_file: String, save_path: String, options: Dictionary, _platform_variants: Array[String],
		gen_files: Array[String]) -> Error:
	var companions := Companions.new(source_file)
	var parts := SceneParts.new(companions, _kinds_kept)
	var root := build(source_file, parts, int(options.get("doodads/set", 0)))
	if root == null:
		return ERR_FILE_CORRUPT
	companions.report()
	root.set_meta(&"ironquay_missing", companions.missing)
	var error := SceneParts.save_scene(root, save_path)
	if error == OK:
		error = Dependencies.save(save_path, companions, gen_files)
	return error


## The world object's scene, or null (with the loader's message) when the file is not one. The root and
## its groups go to the loader as bytes, the groups as this import finds them (any letter case, or the
## client's archives), so the loader looks for nothing itself.
static func build(source_file: String, parts: SceneParts, doodad_set: int) -> Node3D:
	var loader := WMOLoader.new()
	var name := source_file.get_file().get_basename()
	var bytes := FileAccess.get_file_as_bytes(source_file)
	if bytes.is_empty():
		loader.load_root(ProjectSettings.globalize_path(source_file))  # the loader's own message
		return null
	# A file that parses as a group (it has a group chunk) is a group file alone.
	var alone := loader.load_wmo_from_bytes(PackedByteArray(), [bytes])
	if not alone["groups"][0].is_empty():
		return _group_scene(source_file, bytes, loader, parts)
	var object := loader.load_wmo_from_bytes(bytes, _group_bytes(source_file, parts.companions))
	var root := Node3D.new()
	root.name = name
	for g in object["groups"].size():
		if object["groups"][g].is_empty():
			parts.companions.note_missing(name + GROUP_SUFFIX % g)
			continue
		var instance := group_instance(loader, object, g, parts, "%s group %d" % [name, g])
		if instance != null:
			root.add_child(instance)
	var doodads := doodads_node(object, [doodad_set] if doodad_set >= 0 else [], parts)
	if doodads.get_child_count() > 0:
		root.add_child(doodads)
	else:
		doodads.free()
	return root


## The bytes of the root's groups, ROOT_000.wmo on: those beside the root in any letter case (a gap left
## empty), then, past the last of them, those the client's archives hold, up to the first they lack.
static func _group_bytes(source_file: String, companions: Companions) -> Array:
	var stem := source_file.get_file().get_basename()
	var beside := companions.numbered(source_file.get_base_dir(), stem + "_", GROUP_DIGITS, ".wmo")
	var groups := []
	var last: int = beside.keys().max() if not beside.is_empty() else -1
	while groups.size() <= MAX_GROUP:
		var g := groups.size()
		if beside.has(g):
			companions.note_used(beside[g])
			groups.append(FileAccess.get_file_as_bytes(beside[g]))
			continue
		var archived := _archive_group_name(source_file, g, companions) if companions.has_client() else ""
		if not archived.is_empty() and companions.client_has(archived):
			groups.append(companions.read(archived))
		elif g < last:
			groups.append(PackedByteArray())
		else:
			break
	return groups


## The group's archive path: the root's path inside the project (from the folder the client was extracted
## to) with the group's suffix. The client's archives are asked for the path below each folder in turn.
static func _archive_group_name(source_file: String, g: int, companions: Companions) -> String:
	var relative := source_file.trim_prefix("res://").get_basename() + GROUP_SUFFIX % g
	var parts := relative.split("/", false)
	for start in parts.size():
		var candidate := "\\".join(parts.slice(start))
		if companions.client_has(candidate):
			return candidate
	return relative.replace("/", "\\")


## One group as a MeshInstance3D: a surface per batch, then its liquid; null when it has nothing to draw.
static func group_instance(loader: WMOLoader, object: Dictionary, g: int, parts: SceneParts,
		node_name: String) -> MeshInstance3D:
	var mesh := ArrayMesh.new()
	mesh.resource_name = node_name
	for surface in loader.get_group_surfaces(object, g):
		mesh.add_surface_from_arrays(Mesh.PRIMITIVE_TRIANGLES, surface["arrays"])
		mesh.surface_set_material(mesh.get_surface_count() - 1,
				parts.material(surface["texture"], surface["blend_mode"], surface["flags"]))
	var liquid := loader.get_group_liquid_surface(object, g)
	if not liquid.is_empty():
		mesh.add_surface_from_arrays(Mesh.PRIMITIVE_TRIANGLES, liquid["arrays"])
		mesh.surface_set_material(mesh.get_surface_count() - 1, parts.water())
	if mesh.get_surface_count() == 0:
		return null
	var instance := MeshInstance3D.new()
	instance.name = node_name
	instance.mesh = mesh
	return instance


## The doodads of the given sets (every doodad when none is given) under one node, each the model it
## names at its place in the object's space: an instance of the project's import of the model, or its
## mesh read from the client's archives; a model found nowhere is counted and left out.
static func doodads_node(object: Dictionary, sets: Array, parts: SceneParts) -> Node3D:
	var node := Node3D.new()
	node.name = "doodads"
	var placements: Array = object.get("doodad_placements", [])
	var doodad_sets: Array = object.get("doodad_sets", [])
	var chosen := {}
	if sets.is_empty() or doodad_sets.is_empty():
		for d in placements.size():
			chosen[d] = true
	for index in sets:
		if index < doodad_sets.size():
			var doodad_set: Dictionary = doodad_sets[index]
			for d in range(doodad_set["start"], mini(doodad_set["start"] + doodad_set["count"], placements.size())):
				chosen[d] = true
	for d in chosen:
		var doodad: Dictionary = placements[d]
		var basis := Basis(Quaternion(doodad["rot"]).normalized()).scaled(Vector3.ONE * doodad["scale"])
		var placed := model_node(doodad["name"], parts)
		if placed != null:
			placed.transform = Transform3D(basis, doodad["pos"])
			node.add_child(placed, true)
	return node


## A placed model: an instance of the project's import, or a MeshInstance3D of the archives' copy; null
## (counted) when neither holds it.
static func model_node(model_name: String, parts: SceneParts) -> Node3D:
	if model_name.is_empty():
		return null
	var display := model_name.replace("\\", "/").get_file().get_basename()
	var scene := parts.project_scene(model_name, PackedStringArray(["m2"]))
	if scene != null:
		var instance := scene.instantiate(PackedScene.GEN_EDIT_STATE_INSTANCE) as Node3D
		instance.name = display
		return instance
	var mesh := parts.archive_model(model_name) if parts.companions.has_client() else null
	if mesh == null:
		parts.companions.note_missing(model_name)
		return null
	var built := MeshInstance3D.new()
	built.name = display
	built.mesh = mesh
	return built


## A group file alone: its one group, with the materials of its root where the root lies beside it.
static func _group_scene(source_file: String, bytes: PackedByteArray, loader: WMOLoader, parts: SceneParts) -> Node3D:
	var name := source_file.get_file().get_basename()
	var root_name := name.substr(0, name.length() - GROUP_DIGITS - 1) + ".wmo"
	var root_path := parts.companions.find(root_name)
	var root_bytes := PackedByteArray()
	if not root_path.is_empty() and root_path != source_file:
		parts.companions.note_used(root_path)
		root_bytes = FileAccess.get_file_as_bytes(root_path)
	var object := loader.load_wmo_from_bytes(root_bytes, [bytes])
	var root := Node3D.new()
	root.name = name
	var instance := group_instance(loader, object, 0, parts, name)
	if instance != null:
		root.add_child(instance)
	return root
