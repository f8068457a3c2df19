@tool
extends EditorImportPlugin
## .blp as a 2D texture, written as the engine's own texture importer writes one (a .ctex file that loads
## as a CompressedTexture2D). Options are named as that importer names them where they apply;
## "compress/keep_dxt_blocks" hands a DXT1/3/5 file's blocks and mip levels to the engine as they are stored,
## so the texture costs in video memory what the file costs and is never decoded and encoded again.

## The compressed-texture container: its magic, version, flags, and the one data layout used here (the
## image's bytes as they are, every mip level after the one before).
const CTEX_MAGIC := "GST2"
const CTEX_VERSION := 1
const CTEX_HAS_MIPMAPS := 1 << 23
const CTEX_DATA_IMAGE := 0
const CTEX_RESERVED_WORDS := 3
## The container stores an image's sides in 16 bits.
const CTEX_MAX_SIDE := 65535


func _get_importer_name() -> String:
	return "ironquay.blp"


func _get_visible_name() -> String:
	return "Texture2D (BLP)"


func _get_recognized_extensions() -> PackedStringArray:
	return PackedStringArray(["blp"])


func _get_save_extension() -> String:
	return "ctex"


func _get_resource_type() -> String:
	return "CompressedTexture2D"


func _get_priority() -> float:
	return 1.0


func _get_import_order() -> int:
	return 0


func _get_format_version() -> int:
	return 1


func _can_import_threaded() -> bool:
	return true


func _get_preset_count() -> int:
	return 1


func _get_preset_name(_preset_index: int) -> String:
	return "Default"


func _get_import_options(_path: String, _preset_index: int) -> Array[Dictionary]:
	return [
		{"name": "compress/keep_dxt_blocks", "default_value": true},
		{"name": "mipmaps/generate", "default_value": true},
		{"name": "process/fix_alpha_border", "default_value": false},
		{"name": "process/premult_alpha", "default_value": false},
		{"name": "process/size_limit", "default_value": 0, "property_hint": PROPERTY_HINT_RANGE,
				"hint_string": "0,16384,1"},
	]


func _import(source_file: String, save_path: String, options: Dictionary, _platform_variants: Array[String],
		_gen_files: Array[String]) -> Error:
	var image := load_texture_image(source_file, options)
	if image == null:
		return ERR_FILE_CORRUPT
	return save_ctex(image, "%s.%s" % [save_path, _get_save_extension()])


## Writes the image as a .ctex file, whole or not at all: written beside its place, then moved there. Only
## bytes are written, so imports run on worker threads without the rendering server.
static func save_ctex(image: Image, path: String) -> Error:
	if image.get_width() > CTEX_MAX_SIDE or image.get_height() > CTEX_MAX_SIDE:
		push_error("ironquay: %s: %d×%d is larger than a texture file holds" % [path, image.get_width(), image.get_height()])
		return ERR_INVALID_DATA
	var partial := path + ".partial"
	var file := FileAccess.open(partial, FileAccess.WRITE)
	if file == null:
		return FileAccess.get_open_error()
	file.store_buffer(CTEX_MAGIC.to_ascii_buffer())
	file.store_32(CTEX_VERSION)
	file.store_32(image.get_width())
	file.store_32(image.get_height())
	file.store_32(CTEX_HAS_MIPMAPS if image.has_mipmaps() else 0)
	file.store_32(0)  # no mip level limit
	for i in CTEX_RESERVED_WORDS:
		file.store_32(0)
	file.store_32(CTEX_DATA_IMAGE)
	file.store_16(image.get_width())
	file.store_16(image.get_height())
	file.store_32(image.get_mipmap_count())
	file.store_32(image.get_format())
	file.store_buffer(image.get_data())
	var error := file.get_error()
	file.close()
	if error != OK:
		DirAccess.remove_absolute(partial)
		return error
	return DirAccess.rename_absolute(partial, path)


## The image a texture import stores: the file's blocks where kept, else load_image's pixels with the
## file's mip levels (decoded from its blocks) or generated ones. Null, with the loader's message or one of
## its own, for a file that does not decode.
static func load_texture_image(source_file: String, options: Dictionary) -> Image:
	var path := ProjectSettings.globalize_path(source_file)
	var loader := BLPLoader.new()
	# Only a DXT file has blocks to keep: asking for the blocks of another would warn on every import.
	var blocks: Image = loader.load_compressed_image(path) if _is_dxt(source_file) else null
	var wants_changes: bool = options.get("process/fix_alpha_border", false) \
			or options.get("process/premult_alpha", false) or int(options.get("process/size_limit", 0)) > 0
	if blocks != null and options.get("compress/keep_dxt_blocks", true) and not wants_changes:
		_limit_blocks(blocks, options)
		return blocks
	var image: Image = loader.load_image(path)
	if image == null:
		var file := FileAccess.open(source_file, FileAccess.READ)
		if file != null and file.get_length() > 0:
			push_error("BLPLoader: %s does not decode (cut short, or an encoding the loader does not read)" % path)
		return null
	if options.get("mipmaps/generate", true) and blocks != null and blocks.has_mipmaps():
		# The file's own mip levels, decoded; level 0 stays load_image's pixels.
		var levels := blocks.duplicate() as Image
		levels.decompress()
		levels.convert(Image.FORMAT_RGBA8)
		var top := image.get_data()
		var data := top + levels.get_data().slice(top.size())
		image = Image.create_from_data(image.get_width(), image.get_height(), true, Image.FORMAT_RGBA8, data)
	elif options.get("mipmaps/generate", true):
		image.generate_mipmaps()
	if options.get("process/fix_alpha_border", false):
		image.fix_alpha_edges()
	if options.get("process/premult_alpha", false):
		image.premultiply_alpha()
	var size_limit := int(options.get("process/size_limit", 0))
	if size_limit > 0 and maxi(image.get_width(), image.get_height()) > size_limit:
		var scale := float(size_limit) / maxi(image.get_width(), image.get_height())
		var had_mipmaps := image.has_mipmaps()
		image.resize(maxi(1, int(image.get_width() * scale)), maxi(1, int(image.get_height() * scale)))
		if had_mipmaps:
			image.generate_mipmaps()
	if not options.get("mipmaps/generate", true) and image.has_mipmaps():
		image.clear_mipmaps()
	return image


static func _limit_blocks(blocks: Image, options: Dictionary) -> void:
	if not options.get("mipmaps/generate", true) and blocks.has_mipmaps():
		var top := blocks.get_data().slice(0, blocks.get_mipmap_offset(1))
		blocks.set_data(blocks.get_width(), blocks.get_height(), false, blocks.get_format(), top)


## Whether the file's header names DXT blocks (its encoding byte, offset 8, is 2), read without decoding.
static func _is_dxt(source_file: String) -> bool:
	var file := FileAccess.open(source_file, FileAccess.READ)
	if file == null or file.get_length() < 9:
		return false
	var head := file.get_buffer(9)
	return head.size() == 9 and head[8] == 2
