<!-- Text-view style sheet of the sample library's books (document type BOOK of tavbook.dtd).
     Lengths are printer's points; a style named A,B applies to B inside A and beats a style B. -->
<sheet levels="3" title="Sample books">

<!-- What every element starts from. -->
<style name="#DEFAULT">
  <font-family>times</font-family>
  <font-size>12</font-size>
  <line-spacing>15</line-spacing>
  <foreground>black</foreground>
</style>

<group name="heading">
  <font-family>helvetica</font-family>
  <font-weight>bold</font-weight>
  <break-before>on</break-before>
  <break-after>on</break-after>
  <space-after>6</space-after>
</group>

<style name="BOOK">
  <left-indent>18</left-indent>
  <right-indent>18</right-indent>
</style>

<style name="BOOK,TITLE" group="heading">
  <font-size>24</font-size>
  <line-spacing>28</line-spacing>
  <justification>center</justification>
  <space-before>24</space-before>
</style>

<style name="AUTHOR">
  <font-slant>italic</font-slant>
  <justification>center</justification>
  <break-before>on</break-before>
  <break-after>on</break-after>
</style>

<style name="CHAPTER">
  <break-before>on</break-before>
  <space-before>TOPOINTS(0.5, cm)</space-before>
</style>

<style name="CHAPTER,TITLE" group="heading">
  <font-size>18</font-size>
  <line-spacing>22</line-spacing>
  <space-before>12</space-before>
  <text-before>Chapter CNUM(PARENT()). </text-before>
  <title-tag>chapter</title-tag>
</style>

<style name="SECTION">
  <left-indent>+=12</left-indent>
  <break-before>on</break-before>
</style>

<style name="SECTION,TITLE" group="heading">
  <font-size>14</font-size>
  <line-spacing>17</line-spacing>
  <space-before>9</space-before>
  <text-before>CNUM(ANCESTOR(CHAPTER)).CNUM(PARENT()) </text-before>
</style>

<style name="SECTION,SECTION,TITLE" group="heading">
  <font-size>12</font-size>
  <font-slant>italic</font-slant>
  <space-before>6</space-before>
</style>

<style name="P">
  <break-before>on</break-before>
  <space-before>4</space-before>
  <first-indent>IF(ISABSFIRST(), 0, 12)</first-indent>
</style>

<style name="NOTE">
  <left-indent>+=18</left-indent>
  <right-indent>+=18</right-indent>
  <break-before>on</break-before>
  <break-after>on</break-after>
  <hrule>t</hrule>
  <text-before>SWITCH(ATTR(KIND), TIP, 'Tip: ', WARNING, 'Warning: ', DEFAULT, 'Note: ')</text-before>
</style>

<style name="LIST">
  <left-indent>+=18</left-indent>
  <break-before>on</break-before>
  <space-after>4</space-after>
</style>

<style name="ITEM">
  <break-before>on</break-before>
  <first-indent>-12</first-indent>
  <text-before>IF(EQ(ATTR(TYPE, PARENT()), NUMBER), JOIN(CNUM(), '. '), CHAR(183 32))</text-before>
</style>

<style name="TABLE">
  <break-before>on</break-before>
  <space-before>6</space-before>
  <space-after>6</space-after>
  <hrule>t</hrule>
</style>

<style name="TABLE,TITLE">
  <font-weight>bold</font-weight>
  <break-before>on</break-before>
  <break-after>on</break-after>
  <text-before>Table: </text-before>
</style>

<style name="ROW">
  <break-before>on</break-before>
</style>

<!-- The cells of a row stand side by side: each is a column 150 points wide, placed by its number in the
     row; the first row is the table's head. -->
<style name="CELL">
  <column>yes</column>
  <left-indent>+=MULT(SUB(CNUM(), 1), 150)</left-indent>
  <width>144</width>
  <font-weight>IF(ISFIRST(PARENT()), bold, medium)</font-weight>
</style>

<style name="FIGURE">
  <break-before>on</break-before>
  <justification>center</justification>
</style>

<style name="FIGURE,TITLE">
  <font-slant>italic</font-slant>
  <break-before>on</break-before>
  <text-before>Figure: </text-before>
</style>

<!-- A figure is drawn in the text; activating it opens it in a figure window of its own (zoom, print):
     raster files with "xol-raster", CGM pictures with "xol-vector". -->
<style name="GRAPHIC">
  <break-before>on</break-before>
  <break-after>on</break-after>
  <inline>IF(CONTAINS(ATTR(FILE), .cgm), CAT(vector filename=,ATTR(FILE)), CAT(raster filename=,ATTR(FILE)))</inline>
  <script>IF(CONTAINS(ATTR(FILE), .cgm), CAT(xol-vector filename=,ATTR(FILE)), CAT(xol-raster filename=,ATTR(FILE)))</script>
</style>

<!-- An equation is drawn from its DVI file with TeX's fonts; its plain-text content is for the web. -->
<style name="EQUATION">
  <break-before>on</break-before>
  <break-after>on</break-after>
  <justification>center</justification>
  <inline>CAT(equation filename=,ATTR(FILE))</inline>
  <hide>text</hide>
</style>

<style name="EMPH">
  <font-slant>italic</font-slant>
</style>

<style name="CODE">
  <font-family>courier</font-family>
  <font-size>-=1</font-size>
</style>

<!-- A cross reference reads as the title of what it points to (the text before it says "see"); activating
     it shows that element in this view. -->
<style name="XREF">
  <text-before>CONTENT(CHILD(TITLE, IDMATCH(ATTR(LINKEND))))</text-before>
  <script>CAT(xol-link tname=ID tvalue=,ATTR(LINKEND),' window=c')</script>
  <font-video>u</font-video>
  <foreground>blue</foreground>
</style>

<style name="#SDATA">
  <text-before>SWITCH(ATTR(NAME), mdash, CHAR(45 45), deg, CHAR(176), times, CHAR(215), DEFAULT, '?')</text-before>
</style>
