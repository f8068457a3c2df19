@tool
extends "res://addons/ironquay/import/scene_importer.gd"
## .m2 as a scene: the model's batches as one mesh, a surface per batch with its material and texture; with
## "animation/import", its skeleton (Skeleton3D), the skinned surfaces and the default sequence
## (AnimationPlayer), laid out as the glTF export's --animated file imports.


## A sequence key closer than this to the one before it is not later than it.
const KEY_EPSILON := 1e-6


func _get_importer_name() -> String:
	return "ironquay.m2"


func _get_visible_name() -> String:
	return "Scene (M2 model)"


func _get_recognized_extensions() -> PackedStringArray:
	return PackedStringArray(["m2"])


## After the textures, before the world objects and tiles that place models.
func _get_import_order() -> int:
	return ResourceImporter.IMPORT_ORDER_SCENE


func _get_import_options(_path: String, _preset_index: int) -> Array[Dictionary]:
	return [
		{"name": "animation/import", "default_value": false},
		{"name": "animation/autoplay", "default_value": true},
	]


func _get_option_visibility(_path: String, option_name: StringName, options: Dictionary) -> bool:
	return option_name != &"animation/autoplay" or options.get("animation/import", false)


func _import(source_file: String, save_path: String, options: Dictionary, _platform_variants: Array[String],
		gen_files: Array[String]) -> Error:
	var companions := Companions.new(source_file)
	var parts := SceneParts.new(companions, _kinds_kept)
	var root := build(source_file, parts, options.get("animation/import", false), options.get("animation/autoplay", true))
	if root == null:
		return ERR_FILE_CORRUPT
	companions.report()
	root.set_meta(&"ironquay_missing", companions.missing)
	var error := SceneParts.save_scene(root, save_path)
	if error == OK:
		error = Dependencies.save(save_path, companions, gen_files)
	return error


## The model's scene, or null (with the loader's message) when the file is not a model. The model and its
## skin go to the loader as bytes, so a skin under another spelling or number needs no copy on disk.
static func build(source_file: String, parts: SceneParts, animated: bool, autoplay: bool) -> Node3D:
	var path := ProjectSettings.globalize_path(source_file)
	var name := source_file.get_file().get_basename()
	var loader := M2Loader.new()
	var model_bytes := FileAccess.get_file_as_bytes(source_file)
	if model_bytes.is_empty():
		loader.load_m2(path)  # the loader's own message for a file it cannot read
		return null
	var skin := _skin(source_file, parts.companions)
	var skin_bytes := FileAccess.get_file_as_bytes(skin) if not skin.is_empty() else PackedByteArray()
	var model := loader.load_m2_animated_from_bytes(model_bytes, skin_bytes, path) if animated \
			else loader.load_m2_from_bytes(model_bytes, skin_bytes, path)
	if model.is_empty():
		return null
	var root := Node3D.new()
	root.name = name
	if skin.is_empty():
		# The loader has warned of the skin beside the file; it is one of the files not found.
		parts.companions.note_missing(name + "00.skin")
		return root
	parts.companions.note_used(skin)
	var mesh := parts.model_mesh(loader, model, name)
	if mesh == null:
		return root
	var instance := MeshInstance3D.new()
	instance.name = name
	instance.mesh = mesh
	if not animated or model.get("bones", []).is_empty():
		root.add_child(instance)
		return root
	var skeleton := _skeleton(model["bones"])
	root.add_child(skeleton)
	skeleton.add_child(instance)
	instance.skeleton = NodePath("..")
	instance.skin = skeleton.create_skin_from_rest_transforms()
	var animation := _animation(model, skeleton)
	if animation != null:
		var player := AnimationPlayer.new()
		player.name = "AnimationPlayer"
		var library := AnimationLibrary.new()
		library.add_animation(animation.resource_name, animation)
		player.add_animation_library(&"", library)
		if autoplay:
			player.autoplay = animation.resource_name
		root.add_child(player)
	return root


## The model's skin profile beside it, in any letter case: NAME00.skin, or the lowest-numbered NAMEnn.skin
## when 00 is missing (some models ship only a later profile); "" when there is none.
static func _skin(source_file: String, companions: Companions) -> String:
	var stem := source_file.get_file().get_basename()
	var exact := source_file.get_basename() + "00.skin"
	if FileAccess.file_exists(exact):
		return exact
	var found := companions.find(stem + "00.skin")
	if not found.is_empty():
		return found
	return companions.lowest_numbered(source_file.get_base_dir(), stem, ".skin")


## A bone per entry of the model's bones, at its pivot relative to its parent's, unrotated (the rest pose);
## a parent out of range or one that closes a loop is dropped, as the glTF export drops it.
static func _skeleton(bones: Array) -> Skeleton3D:
	var skeleton := Skeleton3D.new()
	skeleton.name = "Skeleton3D"
	var parents := _parents(bones)
	for i in bones.size():
		skeleton.add_bone("bone %d" % i)
	for i in bones.size():
		var parent: int = parents[i]
		if parent >= 0:
			skeleton.set_bone_parent(i, parent)
		var offset: Vector3 = bones[i]["pivot"] - (bones[parent]["pivot"] if parent >= 0 else Vector3.ZERO)
		skeleton.set_bone_rest(i, Transform3D(Basis.IDENTITY, offset))
	skeleton.reset_bone_poses()
	return skeleton


static func _parents(bones: Array) -> PackedInt32Array:
	var parents := PackedInt32Array()
	parents.resize(bones.size())
	for i in bones.size():
		var parent: int = bones[i]["parent"]
		parents[i] = parent if parent >= 0 and parent < bones.size() and parent != i else -1
	# A parent chain that comes back to a bone loses the link that closes it.
	for i in bones.size():
		var seen := {i: true}
		var at := parents[i]
		while at >= 0:
			if seen.has(at):
				parents[i] = -1
				break
			seen[at] = true
			at = parents[at]
	return parents


## The default sequence as one animation; null when the model has none or no bone moves in it.
static func _animation(model: Dictionary, skeleton: Skeleton3D) -> Animation:
	var sequence: int = model.get("animation_sequence_index", -1)
	if sequence < 0:
		return null
	var animation := Animation.new()
	animation.resource_name = "sequence %d (animation %d)" % [sequence, model.get("animation_id", -1)]
	animation.length = maxf(model.get("animation_length", 0.0), 0.001)
	animation.loop_mode = Animation.LOOP_LINEAR
	var bones: Array = model["bones"]
	for i in bones.size():
		var bone: Dictionary = bones[i]
		var target := NodePath("%s:bone %d" % [skeleton.name, i])
		var rest := skeleton.get_bone_rest(i).origin
		_track(animation, target, Animation.TYPE_POSITION_3D, bone["translation"], func(v): return rest + v)
		_track(animation, target, Animation.TYPE_ROTATION_3D, bone["rotation"],
				func(v): return Quaternion(v.x, v.y, v.z, v.w).normalized())
		# Scale keys are in the file's axis order; the engine's is (x, z, y).
		_track(animation, target, Animation.TYPE_SCALE_3D, bone["scale"], func(v): return Vector3(v.x, v.z, v.y))
	return animation if animation.get_track_count() > 0 else null


static func _track(animation: Animation, target: NodePath, type: int, keys: Dictionary, value_of: Callable) -> void:
	if keys.is_empty():
		return
	var times: PackedFloat32Array = keys["times"]
	var values = keys["values"]
	var track := animation.add_track(type)
	animation.track_set_path(track, target)
	animation.track_set_interpolation_type(track, Animation.INTERPOLATION_LINEAR)
	var last := -INF
	for k in mini(times.size(), values.size()):
		# Keys before the start, or not later than the one before, are dropped.
		if times[k] < 0.0 or times[k] <= last + KEY_EPSILON:
			continue
		last = times[k]
		animation.track_insert_key(track, times[k], value_of.call(values[k]))
	if animation.track_get_key_count(track) == 0:
		animation.remove_track(track)
