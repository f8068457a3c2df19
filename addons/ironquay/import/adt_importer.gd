@tool
extends "res://addons/ironquay/import/scene_importer.gd"
## .adt as a scene: the ground with its albedo baked from the tile's texture layers, its liquids, and its
## placements, each filled with the model or world object it names where the project (or the client's
## archives) holds it, laid out as the glTF export of the tile with --client.

const WmoImporter := preload("res://addons/ironquay/import/wmo_importer.gd")
const AlbedoAhead := preload("res://addons/ironquay/import/albedo_ahead.gd")

## albedo/compress_mode: the baked pixels as they are, or block-compressed for the video card as the engine's
## own import compresses a texture a 3D scene uses.
const COMPRESS_LOSSLESS := 0
const COMPRESS_VRAM := 2
const DEFAULT_SIZE := 1024


## The plugin's baker of albedos ahead (none when the importer is used on its own).
var albedo_ahead: AlbedoAhead = null


func _get_importer_name() -> String:
	return "ironquay.adt"


func _get_visible_name() -> String:
	return "Scene (ADT terrain tile)"


func _get_recognized_extensions() -> PackedStringArray:
	return PackedStringArray(["adt"])


## After the models and world objects it places.
func _get_import_order() -> int:
	return ResourceImporter.IMPORT_ORDER_SCENE + 2


func _get_import_options(_path: String, _preset_index: int) -> Array[Dictionary]:
	return [
		{"name": "albedo/size", "default_value": DEFAULT_SIZE, "property_hint": PROPERTY_HINT_RANGE, "hint_string": "128,16384,16"},
		# Named and numbered as the engine's texture importer's compress/mode.
		{"name": "albedo/compress_mode", "default_value": COMPRESS_VRAM, "property_hint": PROPERTY_HINT_ENUM,
			"hint_string": "Lossless:%d,VRAM Compressed:%d" % [COMPRESS_LOSSLESS, COMPRESS_VRAM]},
		{"name": "placements/models", "default_value": true},
		{"name": "placements/world_objects", "default_value": true},
	]


func _import(source_file: String, save_path: String, options: Dictionary, _platform_variants: Array[String],
		gen_files: Array[String]) -> Error:
	var companions := Companions.new(source_file)
	var parts := SceneParts.new(companions, _kinds_kept)
	if albedo_ahead != null:
		albedo_ahead.start(source_file)
	var root := build(source_file, parts, options, albedo_ahead)
	if root == null:
		return ERR_FILE_CORRUPT
	companions.report()
	root.set_meta(&"ironquay_missing", companions.missing)
	var error := SceneParts.save_scene(root, save_path)
	if error == OK:
		error = Dependencies.save(save_path, companions, gen_files)
	return error


## The tile's scene, or null (with the loader's message) when the file has no ground to draw. The tile's
## bytes give its arrays, names and placements directly; the albedo is baked on a worker while this thread
## builds the meshes and the placements.
static func build(source_file: String, parts: SceneParts, options: Dictionary, ahead: AlbedoAhead = null) -> Node3D:
	var loader := ADTLoader.new()
	var path := ProjectSettings.globalize_path(source_file)
	var bytes := FileAccess.get_file_as_bytes(source_file)
	var tile := loader.load_ground_from_bytes(bytes) if not bytes.is_empty() else {}
	if tile.is_empty() or tile["ground"].is_empty():
		# The loader's own message for a file it cannot read or a tile without ground.
		var whole := loader.load_adt(path)
		if not whole.is_empty():
			loader.get_ground_mesh_arrays(whole)
		return null
	var bake := _start_bake(source_file, tile, parts, int(options.get("albedo/size", DEFAULT_SIZE)), _compress_format(options), ahead)
	var root := Node3D.new()
	root.name = source_file.get_file().get_basename()
	# The ground's and the water's arrays are laid out for the renderer on a thread of their own while this
	# one places the models (a mesh made off the main thread only queues its upload to the renderer).
	var meshes := Thread.new()
	meshes.start(_tile_meshes.bind(tile["ground"], tile["liquids"]))
	var terrain_node := _instance("terrain", null)
	root.add_child(terrain_node)
	var water_node := _instance("water", null) if not tile["liquids"].is_empty() else null
	if water_node != null:
		root.add_child(water_node)
	if options.get("placements/models", true):
		_add_placements(root, "models", tile["m2_placements"], tile["m2_names"],
				func(name): return WmoImporter.model_node(name, parts), parts)
	if options.get("placements/world_objects", true):
		_add_placements(root, "world objects", tile["wmo_placements"], tile["wmo_names"],
				func(name): return null, parts)
	var made: Array = meshes.wait_to_finish()
	var terrain: ArrayMesh = made[0]
	terrain.surface_set_material(0, _ground_material(bake))
	terrain_node.mesh = terrain
	if water_node != null:
		var water: ArrayMesh = made[1]
		for i in water.get_surface_count():
			water.surface_set_material(i, parts.water())
		water_node.mesh = water
	return root


## The tile's ground and water meshes, [terrain, water or null], without their materials.
static func _tile_meshes(ground: Array, liquids: Array) -> Array:
	var terrain := ArrayMesh.new()
	terrain.resource_name = "terrain"
	terrain.add_surface_from_arrays(Mesh.PRIMITIVE_TRIANGLES, ground)
	var water: ArrayMesh = null
	if not liquids.is_empty():
		water = ArrayMesh.new()
		water.resource_name = "water"
		for liquid in liquids:
			water.add_surface_from_arrays(Mesh.PRIMITIVE_TRIANGLES, liquid["arrays"])
			water.surface_set_name(water.get_surface_count() - 1, "liquid %d" % liquid["liquid_id"])
	return [terrain, water]


static func _instance(name: String, mesh: Mesh) -> MeshInstance3D:
	var instance := MeshInstance3D.new()
	instance.name = name
	instance.mesh = mesh
	return instance


## The block format the project imports textures for 3D in: ETC2 where it imports for mobile alone, else S3TC
## (the desktop's, which the engine's importer also takes when the project names neither).
static func _vram_format() -> int:
	if ProjectSettings.get_setting("rendering/textures/vram_compression/import_etc2_astc", false) \
			and not ProjectSettings.get_setting("rendering/textures/vram_compression/import_s3tc_bptc", false):
		return Image.COMPRESS_ETC2
	return Image.COMPRESS_S3TC


static func _compress_format(options: Dictionary) -> int:
	return _vram_format() if int(options.get("albedo/compress_mode", COMPRESS_VRAM)) == COMPRESS_VRAM else -1


## Reads the layer textures the import finds (a texture found nowhere leaves its layers unusable, the
## baker's rule, and is counted) and, unless AHEAD has baked the same albedo from the same files already,
## starts their decoding, the bake, its mip levels and its compression (COMPRESS -1: none) on a worker:
## [Thread or null, [albedo]]. A thread of its own, not the engine's worker pool: the engine's GPU texture
## compressor pumps its work through a pool task that lends its thread to other tasks while it waits, and a
## compression started on that lent thread waits on itself (the editor hangs).
static func _start_bake(source_file: String, tile: Dictionary, parts: SceneParts, size: int, compress: int,
		ahead: AlbedoAhead) -> Array:
	var layer_bytes := _read_layers(tile, parts.companions)
	if ahead != null:
		var baked := ahead.take(source_file, _valid_for(_stamp(source_file), size, compress, parts.companions))
		if baked != null:
			return [null, [baked]]
	var result := [null]
	# The worker is given its own dictionary of what the bake reads.
	var given := {"textures": tile["textures"], "tile_bytes": tile["tile_bytes"]}
	var thread := Thread.new()
	thread.start(_bake.bind(given, layer_bytes, size, compress, result))
	return [thread, result]


static func _read_layers(tile: Dictionary, companions: Companions) -> Dictionary:
	var layer_bytes := {}
	for name in tile["textures"]:
		if not name.is_empty() and not layer_bytes.has(name):
			layer_bytes[name] = companions.read(name)
	return layer_bytes


## What an albedo is the bake of: the tile's file as it was (its _stamp), the bake's settings and the layer
## files read.
static func _valid_for(source: Array, size: int, compress: int, companions: Companions) -> Dictionary:
	return {"source": source, "size": size, "compress": compress, "read": companions.record()}


static func _stamp(path: String) -> Array:
	var file := FileAccess.open(path, FileAccess.READ)
	return [FileAccess.get_modified_time(path), file.get_length() if file != null else -1]


## The bake of tiles imported with the default options, its settings read now, for a worker to call as
## bake(tile, companions).
static func ahead_baker() -> Callable:
	var size := DEFAULT_SIZE
	var compress := _compress_format({})
	return func(tile: String, companions: Companions) -> Array: return bake_ahead(tile, companions, size, compress)


## On the worker baking ahead: a tile read and baked as its import would; [albedo or null, valid for].
static func bake_ahead(source_file: String, companions: Companions, size: int, compress: int) -> Array:
	var stamp := _stamp(source_file)
	var bytes := FileAccess.get_file_as_bytes(source_file)
	var tile := ADTLoader.new().load_ground_from_bytes(bytes) if not bytes.is_empty() else {}
	if tile.is_empty() or tile["ground"].is_empty():
		return [null, {}]
	var layer_bytes := _read_layers(tile, companions)
	var result := [null]
	_bake({"textures": tile["textures"], "tile_bytes": tile["tile_bytes"]}, layer_bytes, size, compress, result)
	return [result[0], _valid_for(stamp, size, compress, companions)]


## On a worker: only bytes and images, no resource of the rendering server.
static func _bake(tile: Dictionary, layer_bytes: Dictionary, size: int, compress: int, result: Array) -> void:
	var cache := {}
	var decoder := BLPLoader.new()
	for name in layer_bytes:
		var bytes: PackedByteArray = layer_bytes[name]
		cache[name] = decoder.load_image_from_bytes(bytes) if not bytes.is_empty() else null
	# Every name is in the cache, so the baker reads no file of its own.
	var albedo: Image = ADTBaker.new().bake_tile_albedo(tile, cache, "", size)
	if albedo != null:
		albedo.generate_mipmaps()
		if compress >= 0:
			# Compressed here, the scene's thread saves a sixth of the bytes, and the editor hashes a sixth.
			albedo.compress(compress, Image.COMPRESS_SOURCE_SRGB)
	result[0] = albedo


## The terrain's material, once the bake is done: the albedo is kept inside the scene. (A texture file of its
## own written on the worker would spare this thread its saving, but the engine loads a bare .ctex only as
## the import of a project file, not by its own path.)
static func _ground_material(bake: Array) -> StandardMaterial3D:
	if bake[0] != null:
		bake[0].wait_to_finish()
	var albedo: Image = bake[1][0]
	var made := StandardMaterial3D.new()
	made.resource_name = "terrain"
	made.texture_repeat = false
	if albedo != null:
		made.albedo_texture = ImageTexture.create_from_image(albedo)
	return made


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
