# Whether this system can build whisper.cpp's Vulkan backend: the Vulkan headers and loader, the
# glslc shader compiler and SPIRV-Headers, and headers new enough for what ggml-vulkan.cpp uses
# without a version guard (vk::LayerSettingEXT of VK_EXT_layer_settings, which Debian 12's 1.3.239
# lacks). Sets <result> to ON or OFF and says which in one line: a system that cannot build it
# gets the CPU engine, never a failed build.
#
# A Vulkan SDK named by the environment's VULKAN_SDK is used before the system's headers (CMake's
# FindVulkan).
include(CheckCXXSourceCompiles)

function(hq_check_engine_vulkan result)
  find_package(Vulkan QUIET COMPONENTS glslc)
  find_package(SPIRV-Headers CONFIG QUIET)
  set(missing "")
  if(NOT Vulkan_FOUND)
    set(missing "no Vulkan headers and loader (Debian: libvulkan-dev)")
  elseif(NOT Vulkan_glslc_FOUND)
    set(missing "no glslc shader compiler (Debian: glslc)")
  elseif(NOT SPIRV-Headers_FOUND)
    set(missing "no SPIRV-Headers (Debian: spirv-headers)")
  else()
    set(CMAKE_REQUIRED_INCLUDES ${Vulkan_INCLUDE_DIRS})
    set(CMAKE_REQUIRED_QUIET ON)
    # The cached answer is tied to the headers' folder, so other headers are checked anew.
    string(MAKE_C_IDENTIFIER "${Vulkan_INCLUDE_DIRS}" headers_id)
    # As ggml-vulkan.cpp creates its instance, whatever the build's options.
    check_cxx_source_compiles([[
      #include <vector>
      #include <vulkan/vulkan.hpp>
      int main() {
        VkBool32 on = 1;
        std::vector<vk::LayerSettingEXT> settings = {
            {"VK_LAYER_KHRONOS_validation", "validate_best_practices",
             vk::LayerSettingTypeEXT::eBool32, 1, &on}};
        vk::LayerSettingsCreateInfoEXT info(settings);
        return info.settingCount == 1 ? 0 : 1;
      }]] HQ_VULKAN_HEADERS_OK_${headers_id})
    if(NOT HQ_VULKAN_HEADERS_OK_${headers_id})
      set(missing "the Vulkan headers (${Vulkan_VERSION}) lack vk::LayerSettingEXT "
                  "(VK_EXT_layer_settings), which whisper.cpp's Vulkan backend needs")
      string(JOIN "" missing ${missing})
    endif()
  endif()
  if(missing)
    message(STATUS "Engine GPU (Vulkan): off, ${missing}")
    set(${result} OFF PARENT_SCOPE)
  else()
    message(STATUS "Engine GPU (Vulkan): on, Vulkan headers ${Vulkan_VERSION}")
    set(${result} ON PARENT_SCOPE)
  endif()
endfunction()
