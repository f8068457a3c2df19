@tool
extends EditorPlugin
## The editor-import check, in a headless editor: `godot --headless --editor --path PROJECT -- \
## --ironquay-import-check MANIFEST` (the project laid out by tests/engine/import_check.py and imported once
## with --import). Compares every imported texture with the loader's pixels or the file's blocks, every
## imported scene's meshes and instances with the engine's import of the same file's glTF export, checks
## the count of missing companions and the refusal of damaged files, times imports against the .glb's and
## a copy of the file, then writes RUN/import-results.json and quits the editor.

const MessageLog := preload("res://import_check/message_log.gd")
const BlpImporter := preload("res://addons/ironquay/import/blp_importer.gd")
const ROUNDS := 5
## Largest channel difference allowed between the engine's decode of a file's blocks and load_image's.
const DECODE_TOLERANCE := 2
const MODEL_RATIO := 0.5
const TEXTURE_RATIO := 2.0
## Processor time over wall time of the whole project's first import, on two cores.
const MIN_BUSY_CORES := 1.7

var manifest := {}
var results: Array = []
var message_log := MessageLog.new()
var filesystem: EditorFileSystem


func _enter_tree() -> void:
	var args := OS.get_cmdline_user_args()
	var at := args.find("--ironquay-import-check")
	if at < 0 or at + 1 >= args.size():
		return
	manifest = JSON.parse_string(FileAccess.get_file_as_string(args[at + 1]))
	filesystem = EditorInterface.get_resource_filesystem()
	_run.call_deferred()


func _run() -> void:
	while filesystem.is_scanning():
		await get_tree().process_frame
	await get_tree().process_frame
	OS.add_logger(message_log)
	check_textures()
	check_scenes()
	check_tile_albedos()
	check_missing()
	check_later_skin()
	check_damaged()
	time_imports()
	await check_follows_changes()
	check_cores()
	var out := FileAccess.open(manifest["run"] + "/import-results.json", FileAccess.WRITE)
	out.store_string(JSON.stringify(results, " ", false))
	out.close()
	OS.remove_logger(message_log)
	get_tree().quit(0)


func record(name: String, passed: bool, detail: String) -> void:
	results.append({"name": "import: " + name, "status": "pass" if passed else "fail", "detail": detail})
	print("import check: %s %s: %s" % ["ok" if passed else "FAIL", name, detail])


## A measured figure: "short" (not a failure) when it is correct but slower than its target.
func record_speed(name: String, met: bool, detail: String) -> void:
	results.append({"name": "import: " + name, "status": "pass" if met else "short", "detail": detail})
	print("import check: %s %s: %s" % ["ok" if met else "MISS", name, detail])


static func files_under(folder: String, extension: String) -> PackedStringArray:
	var out := PackedStringArray()
	for name in DirAccess.get_files_at(folder):
		if name.get_extension().to_lower() == extension:
			out.append(folder.path_join(name))
	for name in DirAccess.get_directories_at(folder):
		out.append_array(files_under(folder.path_join(name), extension))
	return out


# --------------------------------------------------------------------------------------------- textures

## Largest difference of any channel between two RGBA8 images' top levels; -1 when their sizes differ.
static func largest_difference(a: Image, b: Image) -> int:
	if a.get_size() != b.get_size():
		return -1
	var x := a.get_data().slice(0, a.get_width() * a.get_height() * 4)
	var y := b.get_data().slice(0, b.get_width() * b.get_height() * 4)
	if x == y:
		return 0
	var most := 0
	for i in x.size():
		most = maxi(most, absi(x[i] - y[i]))
	return most


func check_textures() -> void:
	var loader := BLPLoader.new()
	var compressed := 0
	var decoded := 0
	var problems := []
	var same_picture := []
	var files := files_under("res://sample", "blp") + (files_under("res://real", "blp") if not manifest["real_data"].is_empty() else PackedStringArray())
	for path in files:
		var os_path := ProjectSettings.globalize_path(path)
		var pixels: Image = loader.load_image(os_path)
		var texture := ResourceLoader.load(path) as Texture2D
		if pixels == null:
			if texture != null:
				problems.append("%s: imported though load_image refuses it" % path)
			continue
		if texture == null:
			problems.append("%s: not imported" % path)
			continue
		var image := texture.get_image()
		var blocks: Image = loader.load_compressed_image(os_path)
		if blocks != null:
			compressed += 1
			if image.get_format() != blocks.get_format() or image.get_data() != blocks.get_data():
				problems.append("%s: format %d, %d bytes; the file's blocks are format %d, %d bytes" % [path,
						image.get_format(), image.get_data().size(), blocks.get_format(), blocks.get_data().size()])
			var engine_decode := blocks.duplicate() as Image
			engine_decode.decompress()
			engine_decode.convert(Image.FORMAT_RGBA8)
			var difference := largest_difference(engine_decode, pixels)
			same_picture.append("%s %d" % [path.get_file(), difference])
			if difference < 0 or difference > DECODE_TOLERANCE:
				problems.append("%s: the engine's decode of its blocks differs from load_image by %d" % [path, difference])
			# The decoded import of the same file: load_image's pixels on top, the file's levels below.
			var decoded_import := BlpImporter.load_texture_image(path, {"compress/keep_dxt_blocks": false})
			var levels_wanted := blocks.get_mipmap_count() if blocks.has_mipmaps() else decoded_import.get_mipmap_count()
			if largest_difference(decoded_import, pixels) != 0 or decoded_import.get_mipmap_count() != levels_wanted:
				problems.append("%s: its decoded import is not load_image's pixels with the file's %d levels" % [path, levels_wanted])
		else:
			decoded += 1
			image.convert(Image.FORMAT_RGBA8)
			if largest_difference(image, pixels) != 0:
				problems.append("%s: its pixels differ from load_image's" % path)
			if not image.has_mipmaps():
				problems.append("%s: no mip levels" % path)
	record("textures", problems.is_empty() and decoded + compressed > 0,
			("%d kept compressed, equal to the files' blocks (engine decode against load_image, largest channel difference: %s); %d decoded, equal to load_image's pixels"
			% [compressed, ", ".join(same_picture) if not same_picture.is_empty() else "none", decoded])
			if problems.is_empty() else "; ".join(problems))


# ----------------------------------------------------------------------------------------------- scenes

## What a scene holds: mesh nodes, their surfaces, distinct meshes, skeleton bones, animations.
static func counts(scene: PackedScene) -> Dictionary:
	var root := scene.instantiate()
	var found := {"mesh_nodes": 0, "surfaces": 0, "meshes": 0, "bones": 0, "animations": 0}
	var meshes := {}
	for node in [root] + root.find_children("*", "", true, false):
		if node is MeshInstance3D and node.mesh != null:
			found["mesh_nodes"] += 1
			found["surfaces"] += node.mesh.get_surface_count()
			meshes[node.mesh] = true
		elif node is Skeleton3D:
			found["bones"] += node.get_bone_count()
		elif node is AnimationPlayer:
			found["animations"] += node.get_animation_list().size()
	found["meshes"] = meshes.size()
	root.free()
	return found


## The textures of a scene's materials: how many there are, and those that hold no pixels once the scene
## is loaded (a reference to a project texture that does not load).
static func textures_of(scene: PackedScene) -> Array:
	var root := scene.instantiate()
	var seen := 0
	var empty := []
	for node in root.find_children("*", "MeshInstance3D", true, false):
		var mesh: Mesh = node.mesh
		for i in (mesh.get_surface_count() if mesh != null else 0):
			var made := mesh.surface_get_material(i) as BaseMaterial3D
			if made != null and made.albedo_texture != null:
				seen += 1
				if made.albedo_texture.get_width() == 0:
					empty.append(made.albedo_texture.resource_path)
	root.free()
	return [seen, empty]


func check_scenes() -> void:
	var compared := 0
	var problems := []
	var kinds := {}
	var textured := 0  # textured surfaces of the models and world objects
	var cases: Array = manifest["scenes"].duplicate()
	cases.append(["m2 animated"] + manifest["animated"])
	for case in cases:
		var source: String = case[1]
		var scene := ResourceLoader.load(source) as PackedScene
		if scene == null:
			problems.append("%s: not imported" % source)
			continue
		if case[0] == "adt":
			var tile := scene.instantiate()
			var terrain := tile.get_node_or_null(^"terrain") as MeshInstance3D
			var albedo: Texture2D = terrain.mesh.surface_get_material(0).albedo_texture if terrain != null else null
			if albedo == null or albedo.get_width() < 128:
				problems.append("%s: its terrain has no albedo texture that loads" % source)
			tile.free()
		else:
			var textures := textures_of(scene)
			textured += textures[0]
			if not textures[1].is_empty():
				problems.append("%s: textures that hold no pixels: %s" % [source, textures[1]])
		if case[2].is_empty():
			continue  # the export refuses the file (a model without its skin, say); the import stands
		var exported := ResourceLoader.load(case[2]) as PackedScene
		if exported == null:
			problems.append("%s: its export %s was not imported" % [source, case[2]])
			continue
		var ours := counts(scene)
		if case[0] == "wmo":
			# The export shows every doodad of an object exported alone; the import, the default set's.
			var object := WMOLoader.new().load_root(ProjectSettings.globalize_path(source))
			var sets: Array = object.get("doodad_sets", [])
			var root := scene.instantiate()
			var doodads := root.get_node_or_null(^"doodads")
			var placed := doodads.get_child_count() if doodads != null else 0
			root.free()
			var wanted: int = sets[0]["count"] if not sets.is_empty() else object.get("doodad_placements", []).size()
			if placed > wanted:
				problems.append("%s places %d doodads, its default set holds %d" % [source, placed, wanted])
			ours = counts(with_option(source, "doodads/set", -1))
			with_option(source, "doodads/set", 0)
		var theirs := counts(exported)
		if ours != theirs:
			problems.append("%s holds %s, its glTF export %s" % [source, ours, theirs])
		compared += 1
		kinds[case[0]] = kinds.get(case[0], 0) + 1
	if textured == 0:
		problems.append("no model or world object has a textured surface")
	record("scenes against their glTF exports", problems.is_empty() and compared > 0,
			"%d scenes (%s) hold the meshes, surfaces, instances, bones and animations of the engine's import of their export; %d textured surfaces, each texture loaded with the scene"
			% [compared, kinds, textured] if problems.is_empty() else "; ".join(problems))


## The file imported again with one option changed in its .import file.
func with_option(source: String, option: String, value: Variant) -> PackedScene:
	var settings := ConfigFile.new()
	settings.load(source + ".import")
	settings.set_value("params", option, value)
	settings.save(source + ".import")
	filesystem.reimport_files(PackedStringArray([source]))
	return ResourceLoader.load(source, "", ResourceLoader.CACHE_MODE_REPLACE) as PackedScene


## Every tile of the first import (most of them baked ahead on a worker and handed over through a file) holds
## the albedo its own bake gives, block-compressed by default; a lossless import holds the bake's pixels.
func check_tile_albedos() -> void:
	var problems := []
	var tiles := 0
	var defaults := {"albedo/size": 1024, "placements/models": false, "placements/world_objects": false}
	for source in files_under("res://", "adt"):
		var scene := ResourceLoader.load(source, "PackedScene") as PackedScene if ResourceLoader.exists(source) else null
		if scene == null:
			continue
		tiles += 1
		var imported := _tile_albedo(scene.instantiate())
		var own := _tile_albedo(AdtImporter.build(source, SceneParts.new(Companions.new(source)), defaults))
		if imported == null or own == null or imported.get_format() != Image.FORMAT_DXT1 \
				or imported.get_data() != own.get_data() or not imported.has_mipmaps():
			problems.append("%s: imported %s, its own bake %s" % [source, imported, own])
	var sample := "res://sample/World/Maps/SampleCoast/SampleCoast_31_31.adt"
	var lossless := defaults.duplicate()
	lossless["albedo/compress_mode"] = AdtImporter.COMPRESS_LOSSLESS
	var exact := _tile_albedo(AdtImporter.build(sample, SceneParts.new(Companions.new(sample)), lossless))
	var tile := ADTLoader.new().load_ground_from_bytes(FileAccess.get_file_as_bytes(sample))
	var layers := AdtImporter._read_layers(tile, Companions.new(sample))
	for name in layers:
		layers[name] = BLPLoader.new().load_image_from_bytes(layers[name]) if not layers[name].is_empty() else null
	var baked: Image = ADTBaker.new().bake_tile_albedo(tile, layers, "", 1024)
	if exact == null or baked == null or exact.get_format() != baked.get_format() \
			or exact.get_data().slice(0, baked.get_data().size()) != baked.get_data():
		problems.append("%s lossless: %s, the baker's %s" % [sample, exact, baked])
	var left := DirAccess.get_files_at(AlbedoAhead.folder())
	if not left.is_empty():
		problems.append("left behind by the bakes ahead: %s" % [left])
	record("tile albedos", problems.is_empty() and tiles > 0,
			"%d tiles hold their own bake's albedo, DXT1 with mip levels; a lossless import the baker's pixels; nothing left behind" % tiles
			if problems.is_empty() else "; ".join(problems))


static func _tile_albedo(root: Node) -> Image:
	if root == null:
		return null
	var terrain := root.get_node_or_null(^"terrain") as MeshInstance3D
	var made := terrain.mesh.surface_get_material(0) as BaseMaterial3D if terrain != null else null
	var image: Image = made.albedo_texture.get_image() if made != null and made.albedo_texture != null else null
	root.free()
	return image


func check_missing() -> void:
	var source: String = manifest["missing"]
	var model := M2Loader.new().load_m2(ProjectSettings.globalize_path(source))
	var wanted := {}
	for surface in M2Loader.new().get_batch_surfaces(model):
		if not surface["texture"].is_empty():
			wanted[surface["texture"]] = true
	message_log.start()
	filesystem.reimport_files(PackedStringArray([source]))
	var said: Array = message_log.take().filter(func(m): return m[1].contains("not found"))
	var scene := ResourceLoader.load(source, "", ResourceLoader.CACHE_MODE_REPLACE) as PackedScene
	var root := scene.instantiate() if scene != null else null
	var missing: PackedStringArray = root.get_meta(&"ironquay_missing", PackedStringArray()) if root != null else PackedStringArray()
	var surfaces: int = counts(scene)["surfaces"] if scene != null else 0
	if root != null:
		root.free()
	var text := "%d named files not found" % wanted.size()
	var passed: bool = scene != null and missing.size() == wanted.size() and said.size() == 1 and said[0][1].contains(text) \
			and surfaces > 0
	record("missing companions counted", passed,
			"%s: imported with %d surfaces, said once: %s" % [source, surfaces, said[0][1]] if passed
			else "%s: %d missing recorded, %d textures named; said %s" % [source, missing.size(), wanted.size(), said])


## A model whose folder holds only a later skin profile imports with that profile's batches, and the skin is
## not among the files not found.
func check_later_skin() -> void:
	var source: String = manifest.get("later_skin", "")
	if source.is_empty():
		results.append({"name": "import: a model with only a later skin profile", "status": "skip",
				"detail": "the real files are missing"})
		return
	var loader := M2Loader.new()
	var skin := source.get_basename() + "01.skin"
	var model := loader.load_m2_from_bytes(FileAccess.get_file_as_bytes(source), FileAccess.get_file_as_bytes(skin))
	var wanted := loader.get_batch_surfaces(model).size()
	var scene := ResourceLoader.load(source, "", ResourceLoader.CACHE_MODE_REPLACE) as PackedScene
	var surfaces: int = counts(scene)["surfaces"] if scene != null else -1
	var root := scene.instantiate() if scene != null else null
	var missing: PackedStringArray = root.get_meta(&"ironquay_missing", PackedStringArray()) if root != null else PackedStringArray()
	if root != null:
		root.free()
	var passed := wanted > 0 and surfaces == wanted and not Array(missing).any(func(m): return m.ends_with(".skin"))
	record("a model with only a later skin profile", passed, "%s: %d surfaces from %s (the loader gives %d), missing %s"
			% [source, surfaces, skin.get_file(), wanted, missing])


func check_damaged() -> void:
	var problems := []
	var damaged: Dictionary = manifest["damaged"]
	for source in damaged:
		message_log.start()
		filesystem.reimport_files(PackedStringArray([source]))
		var said: Array = message_log.take()
		var resource := ResourceLoader.load(source, "", ResourceLoader.CACHE_MODE_IGNORE) if ResourceLoader.exists(source) else null
		if resource != null:
			problems.append("%s: imported as %s" % [source, resource])
		if not said.any(func(m): return m[0] == "error" and m[1].contains(damaged[source])):
			problems.append("%s: did not say \"%s\" (said %s)" % [source, damaged[source], said])
	record("damaged files refused", problems.is_empty(),
			"%d damaged files: no resource, each with its message, the editor still running" % damaged.size()
			if problems.is_empty() else "; ".join(problems))


# ------------------------------------------------------------------------------------------------ times

## The least time of a few runs, in microseconds.
static func least(runs: int, work: Callable) -> float:
	var best := INF
	for i in runs:
		var started := Time.get_ticks_usec()
		work.call()
		best = minf(best, Time.get_ticks_usec() - started)
	return best


## The engine's own import of a .glb at its core: the document read, its scene generated, packed and saved.
static func import_glb(path: String, out: String) -> void:
	var document := GLTFDocument.new()
	var state := GLTFState.new()
	if document.append_from_file(ProjectSettings.globalize_path(path), state) != OK:
		return
	var root := document.generate_scene(state)
	var packed := PackedScene.new()
	packed.pack(root)
	root.free()
	ResourceSaver.save(packed, out)


static func glb_scene(path: String) -> Node:
	var document := GLTFDocument.new()
	var state := GLTFState.new()
	document.append_from_file(ProjectSettings.globalize_path(path), state)
	return document.generate_scene(state)


const Companions := preload("res://addons/ironquay/import/companions.gd")
const SceneParts := preload("res://addons/ironquay/import/scene_parts.gd")
const M2Importer := preload("res://addons/ironquay/import/m2_importer.gd")
const AdtImporter := preload("res://addons/ironquay/import/adt_importer.gd")
const AlbedoAhead := preload("res://addons/ironquay/import/albedo_ahead.gd")
const Dependencies := preload("res://addons/ironquay/import/dependencies.gd")
const IMPORTERS := {
	"m2": preload("res://addons/ironquay/import/m2_importer.gd"),
	"wmo": preload("res://addons/ironquay/import/wmo_importer.gd"),
}


func time_imports() -> void:
	var figures := []
	var slow := []
	var scratch := ProjectSettings.globalize_path("user://import-check")
	DirAccess.make_dir_recursive_absolute(scratch)
	for case in manifest["scenes"]:
		if case[0] == "adt" or case[2].is_empty():
			continue
		var importer: EditorImportPlugin = IMPORTERS[case[0]].new()
		var options := {}
		for option in importer._get_import_options(case[1], 0):
			options[option["name"]] = option["default_value"]
		var generated: Array[String] = []
		var ours := least(ROUNDS, func(): importer._import(case[1], scratch + "/scene", options, [], generated))
		var theirs := least(ROUNDS, func(): import_glb(case[2], scratch + "/glb.scn"))
		# In the editor, each reimport also writes its .import file and updates the project's file list.
		var ours_editor := least(ROUNDS, func(): filesystem.reimport_files(PackedStringArray([case[1]])))
		var theirs_editor := least(ROUNDS, func(): filesystem.reimport_files(PackedStringArray([case[2]])))
		# The .glb's own scene packed and saved alone: both sides pay this for scenes of the same content.
		var generated_root := glb_scene(case[2])
		var theirs_save := least(ROUNDS, func():
			var packed := PackedScene.new()
			packed.pack(generated_root)
			ResourceSaver.save(packed, scratch + "/glb-save.scn"))
		generated_root.free()
		var ratio := ours / theirs
		var steps := import_steps(case[0], case[1], scratch)
		figures.append("%s %.2fx (%.1f ms, .glb %.1f ms of which %.1f ms its pack and save, %.2fx of the .glb at best; ours: %s; as the editor reimports them, %.1f and %.1f ms)" % [
				case[1].get_file(), ratio, ours / 1000.0, theirs / 1000.0, theirs_save / 1000.0,
				theirs_save / theirs, steps, ours_editor / 1000.0, theirs_editor / 1000.0])
		if ratio > MODEL_RATIO:
			slow.append(case[1].get_file())
	if figures.is_empty():
		record("model and world-object import time against the .glb's", false, "no scene beside its export")
		return
	# Both sides pack and save scenes of the same meshes and materials; where that alone is most of the
	# .glb's time, no importer of these files can be at half of it.
	record_speed("model and world-object import time against the .glb's", slow.is_empty(),
			"target %.1fx of the engine's .glb import; " % MODEL_RATIO + "; ".join(figures)
			+ ("" if slow.is_empty() else "; above %.1fx: %s" % [MODEL_RATIO, ", ".join(slow)]))

	figures = []
	slow = []
	var loader := BLPLoader.new()
	var importer := BlpImporter.new()
	for path in files_under("res://sample", "blp") + files_under("res://real", "blp"):
		var blocks: Image = loader.load_compressed_image(ProjectSettings.globalize_path(path))
		if blocks == null:
			continue
		var options := {"compress/keep_dxt_blocks": true, "mipmaps/generate": true}
		var ours := least(ROUNDS, func(): importer._import(path, scratch + "/texture", options, [], []))
		var theirs := least(ROUNDS, func():
			var copy := FileAccess.open(scratch + "/copy.blp", FileAccess.WRITE)
			copy.store_buffer(FileAccess.get_file_as_bytes(path))
			copy.close())
		var ratio := ours / theirs
		figures.append("%s %.2fx" % [path.get_file(), ratio])
		if ratio > TEXTURE_RATIO:
			slow.append(path)
	if figures.is_empty():
		record("compressed texture import time against a copy of its file", false, "no DXT texture kept compressed")
		return
	record_speed("compressed texture import time against a copy of its file", slow.is_empty(),
			"target %.1fx; " % TEXTURE_RATIO + "; ".join(figures)
			+ ("" if slow.is_empty() else "; above %.1fx: %s" % [TEXTURE_RATIO, slow]))


## Where one of our imports' time goes, each step the least of a few runs: the file and its companions
## read and parsed, the surfaces' arrays, meshes with their materials and textures, the node tree (with
## the doodads' instances), packing, saving.
func import_steps(kind: String, source: String, scratch: String) -> String:
	var times := {}
	var step := func(name: String, work: Callable):
		times[name] = least(ROUNDS, work) / 1000.0
	var companions := Companions.new(source)
	var model_bytes := FileAccess.get_file_as_bytes(source)
	if kind == "m2":
		var skin := M2Importer._skin(source, companions)
		var loader := M2Loader.new()
		var held := {}  # what a step makes for the next (a lambda's own locals are copies)
		step.call("read", func():
			FileAccess.get_file_as_bytes(source)
			FileAccess.get_file_as_bytes(skin))
		var skin_bytes := FileAccess.get_file_as_bytes(skin)
		step.call("parse", func(): held["model"] = loader.load_m2_from_bytes(model_bytes, skin_bytes, source))
		var model: Dictionary = held["model"]
		step.call("surfaces", func(): loader.get_batch_surfaces(model))
		var surfaces: Array = loader.get_batch_surfaces(model)
		step.call("arrays into meshes", func():
			var mesh := ArrayMesh.new()
			for surface in surfaces:
				mesh.add_surface_from_arrays(Mesh.PRIMITIVE_TRIANGLES, surface["arrays"]))
		step.call("textures found", func():
			var parts := SceneParts.new(Companions.new(source))
			for surface in surfaces:
				parts.texture(surface["texture"]))
		step.call("materials", func():
			var parts := SceneParts.new(Companions.new(source))
			for surface in surfaces:
				parts.material(surface["texture"], surface["blend_mode"], surface["render_flags"], true))
		step.call("meshes and materials", func(): SceneParts.new(Companions.new(source)).model_mesh(loader, model, "m"))
	else:
		var loader := WMOLoader.new()
		var held := {}  # what a step makes for the next (a lambda's own locals are copies)
		step.call("read", func():
			FileAccess.get_file_as_bytes(source)
			held["groups"] = IMPORTERS["wmo"]._group_bytes(source, Companions.new(source)))
		var groups: Array = held["groups"]
		step.call("parse", func(): held["object"] = loader.load_wmo_from_bytes(model_bytes, groups))
		var object: Dictionary = held["object"]
		step.call("surfaces", func():
			for g in object["groups"].size():
				loader.get_group_surfaces(object, g)
				loader.get_group_liquid_surface(object, g))
		step.call("meshes and materials", func():
			var parts := SceneParts.new(Companions.new(source))
			for g in object["groups"].size():
				var instance: Node = IMPORTERS["wmo"].group_instance(loader, object, g, parts, "g")
				if instance != null:
					instance.free())
		step.call("doodads", func(): IMPORTERS["wmo"].doodads_node(object, [0], SceneParts.new(Companions.new(source))).free())
	step.call("companions and dependency list", func():
		var found := Companions.new(source)
		if kind == "m2":
			found.note_used(M2Importer._skin(source, found))
		Dependencies.save(scratch + "/steps", found, [] as Array[String]))
	var importer: EditorImportPlugin = IMPORTERS[kind].new()
	var build := func() -> Node3D:
		var parts := SceneParts.new(Companions.new(source))
		return importer.build(source, parts, false, true) if kind == "m2" else importer.build(source, parts, 0)
	step.call("whole build", func(): build.call().free())
	pack_and_save_steps(step, build.call(), scratch + "/steps.scn")
	var parts := []
	for name in times:
		parts.append("%s %.2f" % [name, times[name]])
	return ", ".join(parts) + " ms"


## The last two steps of an import, timed by STEP on ROOT (freed after packing): packing it, saving it to PATH.
static func pack_and_save_steps(step: Callable, root: Node3D, path: String) -> void:
	SceneParts.own(root, root)
	var packed := PackedScene.new()
	step.call("pack", func(): packed.pack(root))
	root.free()
	step.call("save", func(): ResourceSaver.save(packed, path))


## Where a tile's import goes: parsed, its layer textures read, its albedo baked and compressed (alone here;
## a worker does it during an import), the whole build (the bake overlapped with the meshes and placements), packing, saving.
func tile_steps(source: String, scratch: String) -> String:
	var times := {}
	var step := func(name: String, work: Callable):
		times[name] = least(3, work) / 1000.0
	var held := {}  # what a step makes for the next (a lambda's own locals are copies)
	var loader := ADTLoader.new()
	step.call("read and parse", func(): held["tile"] = loader.load_ground_from_bytes(FileAccess.get_file_as_bytes(source)))
	var tile: Dictionary = held["tile"]
	step.call("layer textures read", func(): held["layers"] = AdtImporter._read_layers(tile, Companions.new(source)))
	var given := {"textures": tile["textures"], "tile_bytes": tile["tile_bytes"]}
	step.call("bake", func(): AdtImporter._bake(given, held["layers"], 1024, -1, [null]))
	step.call("bake and compress", func(): AdtImporter._bake(given, held["layers"], 1024, AdtImporter._vram_format(), [null]))
	var options := {"albedo/size": 1024, "albedo/compress_mode": AdtImporter.COMPRESS_VRAM,
			"placements/models": true, "placements/world_objects": true}
	step.call("whole build", func(): AdtImporter.build(source, SceneParts.new(Companions.new(source)), options).free())
	pack_and_save_steps(step, AdtImporter.build(source, SceneParts.new(Companions.new(source)), options), scratch + "/tile.scn")
	var parts := []
	for name in times:
		parts.append("%s %.1f" % [name, times[name]])
	return "%s: %s ms" % [source.get_file(), ", ".join(parts)]


# ---------------------------------------------------------------------------------------------- changes

## A skin changed on disk (not an imported resource of its own) and a missing texture that appears: after
## the editor's scan, the plugin reimports the model that read or missed them.
func check_follows_changes() -> void:
	var source: String = manifest["missing"]
	var before := _missing_of(source)
	var bark := "res://sample/World/SampleCoast/Doodads/Bark.blp"
	DirAccess.make_dir_recursive_absolute("res://missing/World/SampleCoast/Doodads")
	DirAccess.copy_absolute(ProjectSettings.globalize_path(bark),
			ProjectSettings.globalize_path("res://missing/World/SampleCoast/Doodads/Bark.blp"))
	filesystem.scan()
	var waited := 0
	while waited < 600 and (filesystem.is_scanning() or _missing_of(source) == before):
		await get_tree().process_frame
		waited += 1
	var after := _missing_of(source)
	record("reimport follows the files an import names", after == before - 1,
			"%s: %d files missing before Bark.blp appeared beside it, %d after the editor's scan (%d frames)"
			% [source, before, after, waited])


static func _missing_of(source: String) -> int:
	var scene := ResourceLoader.load(source, "", ResourceLoader.CACHE_MODE_REPLACE) as PackedScene
	if scene == null:
		return -1
	var root := scene.instantiate()
	var count: int = root.get_meta(&"ironquay_missing", PackedStringArray()).size()
	root.free()
	return count


## The first import of the extracted client's files (the sample client's copies, the real files; the glTF
## exports held out), timed by the engine check from the first of our imports to the end of the last: its
## processor time over wall time is the number of cores our imports kept busy.
func check_cores() -> void:
	var name := "whole client import on two cores"
	var figures := FileAccess.get_file_as_string(manifest["run"] + "/import-times.txt").replace("\n", " ").split(" ", false)
	if figures.size() < 6 or float(figures[4]) <= 0.0:
		record(name, false, "no times of the first import")
		return
	var wall := float(figures[4])
	var busy := float(figures[5]) / wall
	# Where the time went, between the lines the editor printed naming a file of each kind.
	var phases = JSON.parse_string(FileAccess.get_file_as_string(manifest["run"] + "/import-phases.json"))
	var parts := []
	if phases is Dictionary:
		for phase in phases:
			var figure: Dictionary = phases[phase]
			parts.append("%s %.2f s at %.2f cores" % [phase, figure["wall"], figure["cpu"] / maxf(figure["wall"], 0.001)])
	var tiles := []
	for case in manifest["scenes"]:
		if case[0] == "adt" and (tiles.is_empty() or case[1].begins_with("res://real")) and tiles.size() < 2:
			tiles.append(tile_steps(case[1], ProjectSettings.globalize_path("user://import-check")))
	record_speed(name, busy >= MIN_BUSY_CORES,
			"target %.1f cores; our imports, first to last: %.2f s, %.2f s of processor time: %.2f cores busy on %d (the whole first pass %s s with the editor's start and scan; %s); %s"
			% [MIN_BUSY_CORES, wall, float(figures[5]), busy, int(figures[3]), figures[0], "; ".join(parts), "; ".join(tiles)])
