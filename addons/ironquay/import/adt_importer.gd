@tool
extends EditorImportPlugin
## .adt as a scene: the ground with its albedo baked from the tile's texture layers, its liquids, and its
## placements, each filled with the model or world object it names where the project (or the client's
## archives) holds it, laid out as the glTF export of the tile with --client.

const Companions := preload("res://addons/ironquay/import/companions.gd")
const SceneParts := preload("res://addons/ironquay/import/scene_parts.gd")
const Dependencies := preload("res://addons/ironquay/import/dependencies.gd")
const WmoImporter := preload("res://addons/ironquay/import/wmo_importer.gd")

## A tile is 16 × 16 map chunks; the albedo is baked in bands of chunk rows on this many workers at most.
const CHUNK_ROWS := 16
const MAX_BANDS := 4


func _get_importer_name() -> String:
	return "ironquay.adt"


func _get_visible_name() -> String:
	return "Scene (ADT terrain tile)"


func _get_recognized_extensions() -> PackedStringArray:
	return PackedStringArray(["adt"])


func _get_save_extension() -> String:
	return "scn"


func _get_resource_type() -> String:
	return "PackedScene"


func _get_priority() -> float:
	return 1.0


## After the models and world objects it places.
func _get_import_order() -> int:
	return ResourceImporter.IMPORT_ORDER_SCENE + 2


func _get_format_version() -> int:
	return 1


## Meshes and textures are saved through the rendering server, which answers only the main thread.
func _can_import_threaded() -> bool:
	return false


func _get_preset_count() -> int:
	return 1


func _get_preset_name(_preset_index: int) -> String:
	return "Default"


func _get_import_options(_path: String, _preset_index: int) -> Array[Dictionary]:
	return [
		{"name": "albedo/size", "default_value": 1024, "property_hint": PROPERTY_HINT_RANGE, "hint_string": "128,16384,16"},
		{"name": "placements/models", "default_value": true},
		{"name": "placements/world_objects", "default_value": true},
	]


func _import(source_file: String, save_path: String, options: Dictionary, _platform_variants: Array[String],
		gen_files: Array[String]) -> Error:
	var companions := Companions.new(source_file)
	var parts := SceneParts.new(companions)
	var root := build(source_file, parts, options)
	if root == null:
		return ERR_FILE_CORRUPT
	companions.report()
	root.set_meta(&"ironquay_missing", companions.missing)
	var error := SceneParts.save_scene(root, save_path)
	if error == OK:
		error = Dependencies.save(save_path, companions, gen_files)
	return error


## The tile's scene, or null (with the loader's message) when the file has no ground to draw.
static func build(source_file: String, parts: SceneParts, options: Dictionary) -> Node3D:
	var loader := ADTLoader.new()
	var tile := loader.load_adt(ProjectSettings.globalize_path(source_file))
	if tile.is_empty():
		return null
	var ground := loader.get_ground_mesh_arrays(tile)
	if ground.is_empty():
		return null
	var root := Node3D.new()
	root.name = source_file.get_file().get_basename()
	var terrain := ArrayMesh.new()
	terrain.resource_name = "terrain"
	terrain.add_surface_from_arrays(Mesh.PRIMITIVE_TRIANGLES, ground)
	terrain.surface_set_material(0, _ground_material(tile, parts, int(options.get("albedo/size", 1024))))
	root.add_child(_instance("terrain", terrain))
	var liquids := loader.get_liquid_surfaces(tile)
	if not liquids.is_empty():
		var water := ArrayMesh.new()
		water.resource_name = "water"
		for liquid in liquids:
			water.add_surface_from_arrays(Mesh.PRIMITIVE_TRIANGLES, liquid["arrays"])
			water.surface_set_name(water.get_surface_count() - 1, "liquid %d" % liquid["liquid_id"])
			water.surface_set_material(water.get_surface_count() - 1, parts.water())
		root.add_child(_instance("water", water))
	if options.get("placements/models", true):
		_add_placements(root, "models", tile["m2_placements"], tile["m2_names"],
				func(name): return WmoImporter.model_node(name, parts), parts)
	if options.get("placements/world_objects", true):
		_add_placements(root, "world objects", tile["wmo_placements"], tile["wmo_names"],
				func(name): return null, parts)
	return root


static func _instance(name: String, mesh: Mesh) -> MeshInstance3D:
	var instance := MeshInstance3D.new()
	instance.name = name
	instance.mesh = mesh
	return instance


## The albedo baked from the layer textures the import finds; a texture found nowhere leaves its layers
## unusable (the baker's rule) and is counted.
static func _ground_material(tile: Dictionary, parts: SceneParts, size: int) -> StandardMaterial3D:
	var cache := {}
	var decoder := BLPLoader.new()
	for name in tile["textures"]:
		if name.is_empty() or cache.has(name):
			continue
		var bytes := parts.companions.read(name)
		cache[name] = decoder.load_image_from_bytes(bytes) if not bytes.is_empty() else null
	# Every name is in the cache, so the baker reads no file of its own and the bands only read it.
	var albedo := _bake_in_bands(tile, cache, size)
	var made := StandardMaterial3D.new()
	made.resource_name = "terrain"
	made.texture_repeat = false
	if albedo != null:
		albedo.generate_mipmaps()
		made.albedo_texture = ImageTexture.create_from_image(albedo)
	return made


## The albedo baked a band of chunk rows per worker: the baker paints only the chunks it is given (the
## others keep the fill colour), so each band's rows are copied into the first band's image.
static func _bake_in_bands(tile: Dictionary, cache: Dictionary, size: int) -> Image:
	var bands := clampi(OS.get_processor_count(), 1, MAX_BANDS)
	var rows_per_band := ceili(float(CHUNK_ROWS) / bands)
	var parts := []
	parts.resize(bands)
	var bake := func(band: int) -> void:
		var part := tile.duplicate()
		var chunks := []
		for chunk in tile["chunks"]:
			var row: int = chunk.get("index_y", -1)
			if row >= band * rows_per_band and row < (band + 1) * rows_per_band:
				chunks.append(chunk)
		part["chunks"] = chunks
		parts[band] = ADTBaker.new().bake_tile_albedo(part, cache, "", size)
	var group := WorkerThreadPool.add_group_task(bake, bands, bands, true, "ironquay albedo")
	WorkerThreadPool.wait_for_group_task_completion(group)
	var albedo: Image = parts[0]
	if albedo == null:
		return null
	var chunk_side := albedo.get_height() / CHUNK_ROWS
	for band in range(1, bands):
		var rows := Rect2i(0, band * rows_per_band * chunk_side, albedo.get_width(), rows_per_band * chunk_side)
		if parts[band] != null:
			albedo.blit_rect(parts[band], rows, rows.position)
	return albedo


## A node per placement under one group node, holding the asset it names: a model, or a world object with
## its groups and the doodads of its default set and of the placement's set.
static func _add_placements(root: Node3D, group_name: String, placements: Array, names: PackedStringArray,
		model_of: Callable, parts: SceneParts) -> void:
	if placements.is_empty():
		return
	var group := Node3D.new()
	group.name = group_name
	root.add_child(group)
	var world_objects := group_name == "world objects"
	for placement in placements:
		var name_id: int = placement["name_id"]
		if name_id < 0 or name_id >= names.size() or names[name_id].is_empty():
			parts.companions.note_missing("%s name id %d" % [group_name, name_id])
			continue
		var name := names[name_id]
		var node: Node3D = _world_object(name, placement, parts) if world_objects else model_of.call(name)
		if node == null:
			continue
		node.position = placement["pos"]
		node.rotation = placement["rot"]
		node.scale = Vector3.ONE * float(placement.get("scale", 1.0))
		group.add_child(node, true)


static func _world_object(name: String, placement: Dictionary, parts: SceneParts) -> Node3D:
	var display := name.replace("\\", "/").get_file().get_basename()
	var doodad_set: int = placement.get("doodad_set", 0)
	var scene := parts.project_scene(name, PackedStringArray())
	var loader := WMOLoader.new()
	if scene != null:
		var instance := scene.instantiate(PackedScene.GEN_EDIT_STATE_INSTANCE) as Node3D
		instance.name = display
		if doodad_set != 0:
			# The import brings the default set; the placement's own set is added beside it.
			var object := loader.load_root(ProjectSettings.globalize_path(parts.companions.find(name)))
			var extra := WmoImporter.doodads_node(object, [doodad_set], parts)
			extra.name = "doodads %d" % doodad_set
			if extra.get_child_count() > 0:
				instance.add_child(extra)
			else:
				extra.free()
		return instance
	if not parts.companions.has_client() or not parts.companions.client_has(name):
		parts.companions.note_missing(name)
		return null
	var group_bytes := []
	var stem := name.get_basename()
	while parts.companions.client_has(stem + WmoImporter.GROUP_SUFFIX % group_bytes.size()):
		group_bytes.append(parts.companions.read(stem + WmoImporter.GROUP_SUFFIX % group_bytes.size()))
	var object := loader.load_wmo_from_bytes(parts.companions.read(name), group_bytes)
	if object.is_empty():
		parts.companions.note_missing(name)
		return null
	var node := Node3D.new()
	node.name = display
	for g in object["groups"].size():
		if object["groups"][g].is_empty():
			continue
		var instance := WmoImporter.group_instance(loader, object, g, parts, "%s group %d" % [display, g])
		if instance != null:
			node.add_child(instance)
	var doodads := WmoImporter.doodads_node(object, [0, doodad_set] if doodad_set != 0 else [0], parts)
	if doodads.get_child_count() > 0:
		node.add_child(doodads)
	else:
		doodads.free()
	return node
